      *> A group with OCCURS: its items repeat at the group's length.
       01 REC.
           05 CUSTOMER            PIC X(10).
           05 ORDER-LINE          OCCURS 3.
               10 ITEM-CODE       PIC X(6).
               10 QUANTITY        PIC 9(3).
           05 TRAILER             PIC X(4) VALUE "end.".
