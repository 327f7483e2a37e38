      *> Items that redefine another, with what is under them, and a
      *> level 66, are left out; the items they redefine stay.
       01 REC.
           05 CODE-TEXT           PIC X(6) VALUE "ab1234".
           05 CODE-NUMBER         REDEFINES CODE-TEXT PIC 9(6).
           05 PERIOD.
               10 YEAR-PART       PIC X(4).
               10 MONTH-PART      PIC X(2).
           05 PERIOD-DIGITS       REDEFINES PERIOD.
               10 ALL-DIGITS      PIC 9(6).
           05 TAIL                PIC X(3).
       66 CODE-AND-PERIOD         RENAMES CODE-TEXT THRU PERIOD.
