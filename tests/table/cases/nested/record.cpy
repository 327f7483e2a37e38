      *> Groups within groups, and a FILLER group: each elementary item
      *> named by its own data name.
       01 REC.
           05 PERSON.
               10 FULL-NAME.
                   15 FIRST-NAME  PIC X(8).
                   15 LAST-NAME   PIC X(8).
               10 BIRTH.
                   15 BIRTH-YEAR  PIC 9(4).
           05 FILLER.
               10 PHONE           PIC X(12).
