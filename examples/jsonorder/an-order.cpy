      *> an-order.cpy: the order that the page of jsonorder.cob posts
      *> as JSON and gets back, the record from which cgibind-table
      *> --qualified --snake-case writes the FIELD-TABLE (see
      *> examples/CMakeLists.txt). A group is an object, an OCCURS an
      *> array, a repeating group an array of objects:
      *>
      *>   {"customer":"Ann","ship_to":{"city":"Oslo","zip":"0150"},
      *>    "items":[{"product":"pen","qty":"2"}],"tags":["gift"],
      *>    "totals":{"line_count":"1","pieces":"2"},"outcome":"ok"}
      *>
      *> TOTALS and OUTCOME are the program's: it sets them after the
      *> accept, over anything a request sent for them.
       01 AN-ORDER.
           05 CUSTOMER            PIC X(40).
           05 SHIP-TO.
               10 CITY            PIC X(30).
               10 ZIP             PIC X(10).
           05 ITEMS               OCCURS 5.
               10 PRODUCT         PIC X(40).
               10 QTY             PIC X(6).
           05 TAGS                PIC X(12) OCCURS 3.
           05 TOTALS.
               10 LINE-COUNT      PIC X(4).
               10 PIECES          PIC X(8).
           05 OUTCOME             PIC X(20).
