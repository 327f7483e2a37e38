      *> visit.cpy: the record of visit.cob: what a visitor sends, and
      *> the notice the page shows, whose VALUE is what a visitor
      *> without a name sees.
       01 VISIT.
           05 VISITOR-NAME        PIC X(20).
           05 NOTICE              PIC X(40) VALUE "Hello, stranger.".
           05 TOPICS              PIC X(10) OCCURS 3.
