      *> order-page.cpy: the fields of the order form's pages, one
      *> record. ORDER-INPUT is what a request may fill; the items
      *> after it the program computes for the pages. cgibind-table
      *> writes the two FIELD-TABLEs of order.cob from it (see
      *> examples/CMakeLists.txt): one of ORDER-INPUT for the accept,
      *> so that no request can put text into a field that a template
      *> shows without escaping, and one of ORDER-PAGE for the
      *> displays.
       01 ORDER-PAGE.
      *>   What the form sends.
           05 ORDER-INPUT.
               10 CUSTOMER-NAME           PIC X(160).
               10 EMAIL                   PIC X(160).
               10 NOTE                    PIC X(800).
               10 ORDER-LINE              OCCURS 5.
                   15 ORDER-ITEM          PIC X(160).
                   15 QTY                 PIC X(8).
               10 EXTRA                   PIC X(20) OCCURS 3.
      *>   What the pages show besides.
           05 GREETING                    PIC X(60).
           05 CHECKED-GIFT                PIC X(7).
           05 CHECKED-EXPRESS             PIC X(7).
           05 CHECKED-INSURANCE           PIC X(7).
           05 LINE-NO                     PIC 9 OCCURS 5.
           05 LINES-SHOWN                 PIC X(4).
           05 TOTAL                       PIC X(6).
