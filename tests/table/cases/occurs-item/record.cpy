      *> An item with OCCURS: its maximum the occurrences, its stride
      *> its own length. A fourth value finds no room.
       01 REC.
           05 TAGS                PIC X(5) OCCURS 3 VALUE "-".
           05 AFTER-TAGS          PIC X(6) VALUE "after".
