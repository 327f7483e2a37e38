      *> Two groups of the same items: --qualified names them by their
      *> groups (ship.city, bill.city), as a JSON body's nested objects
      *> would; the groups of groups too.
       01 REC.
           05 CUSTOMER-ID         PIC X(6).
           05 SHIP.
               10 CITY            PIC X(10).
               10 POST-CODE       PIC X(5).
           05 BILL.
               10 CITY            PIC X(10).
               10 POST-CODE       PIC X(5).
               10 CONTACT.
                   15 PHONE       PIC X(8).
