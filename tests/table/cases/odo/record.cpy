      *> OCCURS ... DEPENDING ON: the maximum the upper bound. The count
      *> is the program's (after-accept.cpy takes it from the entry's
      *> counter); leaving it out of the table (--skip TAG-COUNT) keeps
      *> a request from setting it. The clear puts back every
      *> occurrence, also those past the count.
       01 REC.
           05 OWNER               PIC X(8).
           05 TAG-COUNT           PIC 9 VALUE 0.
           05 TAGS                PIC X(4) OCCURS 0 TO 4
                                  DEPENDING ON TAG-COUNT VALUE "none".
