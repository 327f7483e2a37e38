      *> jsonorder: a JSON order in, JSON out. An order posted as
      *> JSON (Content-Type application/json) lands in a record whose
      *> table, written by hand with the copybooks, names its entries
      *> as the JSON names its members (customer, address.city,
      *> address.zip, line.item, line.qty, tags, lines, status), names
      *> that the record cannot have: ADDRESS, LINE, LINES and STATUS
      *> are reserved words. The program counts the lines and adds up
      *> the pieces, and sends the whole table back as one JSON object
      *> with cgibind_json_write:
      *>
      *>   {"customer":"Ann","address":{"city":"Oslo"},
      *>    "line":[{"item":"pen","qty":2},{"item":"ink"}],
      *>    "tags":["gift"]}
      *>
      *> comes back with every member as text, "lines":"2",
      *> "pieces":"2" and "status":"ok"; "status":"no customer" when
      *> the body gave none (a body that is not well-formed JSON fills
      *> no field, and the library says why on standard error).
      *> A quantity that is not a number counts no pieces. A wrong
      *> return code is reported on standard error and makes the exit
      *> status 1.
       IDENTIFICATION DIVISION.
       PROGRAM-ID. jsonorder.
       DATA DIVISION.
       WORKING-STORAGE SECTION.
       COPY "cgibind.cpy".
       01 AN-ORDER.
           05 CUSTOMER            PIC X(40).
           05 ADDRESS-PART.
               10 CITY            PIC X(30).
               10 ZIP             PIC X(10).
           05 LINE-ITEM           OCCURS 5.
               10 ITEM            PIC X(40).
               10 QTY             PIC X(6).
           05 TAG                 PIC X(12) OCCURS 3.
           05 LINE-COUNT          PIC X(4).
           05 PIECES              PIC X(8).
           05 ORDER-STATUS        PIC X(20).
       01 QTY-N                   PIC 9(6).
       01 LINES-N                 PIC 9(4).
       01 PIECES-N                PIC 9(7).
       01 NUMBER-ED               PIC Z(6)9.
       01 I                       PIC 9(4) COMP.
       01 RC-SHOWN                PIC -(9)9.
       01 ORDER-TABLE.
           COPY "cgibind-entry.cpy"
                REPLACING ==:ENTRY:== BY ==T-CUSTOMER==
                          ==:NAME:==  BY =="customer"==.
           COPY "cgibind-entry.cpy"
                REPLACING ==:ENTRY:== BY ==T-CITY==
                          ==:NAME:==  BY =="address.city"==.
           COPY "cgibind-entry.cpy"
                REPLACING ==:ENTRY:== BY ==T-ZIP==
                          ==:NAME:==  BY =="address.zip"==.
           COPY "cgibind-entry.cpy"
                REPLACING ==:ENTRY:== BY ==T-ITEM==
                          ==:NAME:==  BY =="line.item"==.
           COPY "cgibind-entry.cpy"
                REPLACING ==:ENTRY:== BY ==T-QTY==
                          ==:NAME:==  BY =="line.qty"==.
           COPY "cgibind-entry.cpy"
                REPLACING ==:ENTRY:== BY ==T-TAG==
                          ==:NAME:==  BY =="tags"==.
           COPY "cgibind-entry.cpy"
                REPLACING ==:ENTRY:== BY ==T-LINES==
                          ==:NAME:==  BY =="lines"==.
           COPY "cgibind-entry.cpy"
                REPLACING ==:ENTRY:== BY ==T-PIECES==
                          ==:NAME:==  BY =="pieces"==.
           COPY "cgibind-entry.cpy"
                REPLACING ==:ENTRY:== BY ==T-STATUS==
                          ==:NAME:==  BY =="status"==.
           COPY "cgibind-end.cpy".
       PROCEDURE DIVISION.
           MOVE SPACES TO AN-ORDER
           COPY "cgibind-bind.cpy"
                REPLACING ==:ENTRY:== BY ==T-CUSTOMER==
                          ==:FIELD:== BY ==CUSTOMER==.
           COPY "cgibind-bind.cpy"
                REPLACING ==:ENTRY:== BY ==T-CITY==
                          ==:FIELD:== BY ==CITY==.
           COPY "cgibind-bind.cpy"
                REPLACING ==:ENTRY:== BY ==T-ZIP==
                          ==:FIELD:== BY ==ZIP==.
           COPY "cgibind-bind-occurs.cpy"
                REPLACING ==:ENTRY:== BY ==T-ITEM==
                          ==:FIELD:== BY ==ITEM(1)==
                          ==:STEP:==  BY ==LINE-ITEM(1)==
                          ==:COUNT:== BY ==5==.
           COPY "cgibind-bind-occurs.cpy"
                REPLACING ==:ENTRY:== BY ==T-QTY==
                          ==:FIELD:== BY ==QTY(1)==
                          ==:STEP:==  BY ==LINE-ITEM(1)==
                          ==:COUNT:== BY ==5==.
           COPY "cgibind-bind-occurs.cpy"
                REPLACING ==:ENTRY:== BY ==T-TAG==
                          ==:FIELD:== BY ==TAG(1)==
                          ==:STEP:==  BY ==TAG(1)==
                          ==:COUNT:== BY ==3==.
           COPY "cgibind-bind.cpy"
                REPLACING ==:ENTRY:== BY ==T-LINES==
                          ==:FIELD:== BY ==LINE-COUNT==.
           COPY "cgibind-bind.cpy"
                REPLACING ==:ENTRY:== BY ==T-PIECES==
                          ==:FIELD:== BY ==PIECES==.
           COPY "cgibind-bind.cpy"
                REPLACING ==:ENTRY:== BY ==T-STATUS==
                          ==:FIELD:== BY ==ORDER-STATUS==.

           CALL "CBL_ACCEPT_EXTERNAL" USING ORDER-TABLE
           IF RETURN-CODE NOT = 0
               MOVE RETURN-CODE TO RC-SHOWN
               DISPLAY "FAIL CBL_ACCEPT_EXTERNAL returned " RC-SHOWN
                   UPON SYSERR
               MOVE 1 TO RETURN-CODE
               STOP RUN
           END-IF

           MOVE 0 TO LINES-N PIECES-N
           PERFORM VARYING I FROM 1 BY 1 UNTIL I > 5
               IF ITEM(I) NOT = SPACES OR QTY(I) NOT = SPACES
                   ADD 1 TO LINES-N
               END-IF
               IF QTY(I) NOT = SPACES
                  AND FUNCTION TEST-NUMVAL(QTY(I)) = 0
                   COMPUTE QTY-N = FUNCTION NUMVAL(QTY(I))
                   ADD QTY-N TO PIECES-N
               END-IF
           END-PERFORM
           MOVE LINES-N TO NUMBER-ED
           MOVE FUNCTION TRIM(NUMBER-ED) TO LINE-COUNT
           MOVE PIECES-N TO NUMBER-ED
           MOVE FUNCTION TRIM(NUMBER-ED) TO PIECES
           IF CUSTOMER = SPACES
               MOVE "no customer" TO ORDER-STATUS
           ELSE
               MOVE "ok" TO ORDER-STATUS
           END-IF

           CALL "cgibind_json_write" USING ORDER-TABLE
           IF RETURN-CODE NOT = 0
               MOVE RETURN-CODE TO RC-SHOWN
               DISPLAY "FAIL cgibind_json_write returned " RC-SHOWN
                   UPON SYSERR
               MOVE 1 TO RETURN-CODE
               STOP RUN
           END-IF
           MOVE 0 TO RETURN-CODE
           STOP RUN.
