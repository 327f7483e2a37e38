      *> jsonorder: the back end of a page that talks JSON, run as a CGI
      *> program or, started by a FastCGI server, one request after
      *> another.
      *>
      *>   GET   the page (jsonorder.htm, beside the program).
      *>   POST  the order the page sends with fetch(), one JSON object;
      *>         the answer is one JSON object too: the order as it
      *>         arrived, its totals and an outcome.
      *>
      *> The record AN-ORDER (an-order.cpy) has the JSON's shape, and
      *> its FIELD-TABLE comes from cgibind-table --qualified
      *> --snake-case, which names each field after its groups: CITY
      *> of SHIP-TO is "ship_to.city", the member "city" of the object
      *> "ship_to". Every value is text, in and out: the page makes
      *> numbers of the totals.
      *>
      *> A body that is not well-formed JSON fills no field (the
      *> library says why on standard error): the answer is 400 with
      *> the outcome "not JSON". A body over CGIBIND_MAX_BODY: 413,
      *> "too large". An order without a customer: "no customer".
       IDENTIFICATION DIVISION.
       PROGRAM-ID. jsonorder.
       DATA DIVISION.
       WORKING-STORAGE SECTION.
       COPY "cgibind.cpy".
       COPY "an-order.cpy".
       COPY "an-order-table.cpy".
      *> What one request computes: cleared before each request.
       01 REQUEST-WORK.
           05 REQUEST-METHOD      PIC X(10).
           05 BODY-STATUS         PIC S9(9) COMP-5.
           05 HEADER-LINE         PIC X(40).
           05 I                   PIC 9(4) COMP.
           05 QTY-N               PIC S9(6).
           05 LINES-N             PIC 9(4).
           05 PIECES-N            PIC 9(7).
           05 NUMBER-ED           PIC Z(6)9.
       01 PAGE-NAME               PIC X(9) VALUE "jsonorder".
       PROCEDURE DIVISION.
       MAIN-LINE.
           PERFORM AN-ORDER-BIND
           PERFORM UNTIL 1 = 0
               CALL "cgibind_next_request"
               IF RETURN-CODE NOT = 0
                   EXIT PERFORM
               END-IF
               PERFORM SERVE-REQUEST
           END-PERFORM
           MOVE 0 TO RETURN-CODE
           GOBACK.

      *> One request: what the one before left (the record and the
      *> table's counters) is cleared first.
       SERVE-REQUEST.
           PERFORM AN-ORDER-CLEAR
           INITIALIZE REQUEST-WORK
           ACCEPT REQUEST-METHOD FROM ENVIRONMENT "REQUEST_METHOD"
           IF REQUEST-METHOD = "POST"
               PERFORM ANSWER-ORDER
           ELSE
               MOVE LENGTH OF PAGE-NAME TO CGIBIND-TEMPLATE-LENGTH
               CALL "CBL_DISPLAY_EXTERNAL" USING AN-ORDER-TABLE
                    PAGE-NAME BY VALUE CGIBIND-TEMPLATE-LENGTH
           END-IF.

      *> The order in, its totals and outcome set, the record out.
       ANSWER-ORDER.
           CALL "CBL_ACCEPT_EXTERNAL" USING AN-ORDER-TABLE
           CALL "cgibind_body_status"
           MOVE RETURN-CODE TO BODY-STATUS
           PERFORM ADD-UP
           EVALUATE TRUE
               WHEN BODY-STATUS = 1
                   MOVE "Status: 413 Content Too Large" TO HEADER-LINE
                   MOVE "too large" TO OUTCOME
               WHEN BODY-STATUS = 2
                   MOVE "Status: 400 Bad Request" TO HEADER-LINE
                   MOVE "not JSON" TO OUTCOME
               WHEN CUSTOMER = SPACES
                   MOVE "no customer" TO OUTCOME
               WHEN OTHER
                   MOVE "ok" TO OUTCOME
           END-EVALUATE
           IF HEADER-LINE NOT = SPACES
               CALL "cgibind_header" USING HEADER-LINE
                    BY VALUE LENGTH OF HEADER-LINE
           END-IF
           CALL "cgibind_json_write" USING AN-ORDER-TABLE.

      *> The lines that name a product or a quantity, and the pieces:
      *> the whole part of each quantity above 0 that is a number.
       ADD-UP.
           MOVE 0 TO LINES-N PIECES-N
           PERFORM VARYING I FROM 1 BY 1 UNTIL I > 5
               IF PRODUCT(I) NOT = SPACES OR QTY(I) NOT = SPACES
                   ADD 1 TO LINES-N
               END-IF
               IF QTY(I) NOT = SPACES
                  AND FUNCTION TEST-NUMVAL(QTY(I)) = 0
                   COMPUTE QTY-N = FUNCTION NUMVAL(QTY(I))
                   IF QTY-N > 0
                       ADD QTY-N TO PIECES-N
                   END-IF
               END-IF
           END-PERFORM
           MOVE LINES-N TO NUMBER-ED
           MOVE FUNCTION TRIM(NUMBER-ED) TO LINE-COUNT
           MOVE PIECES-N TO NUMBER-ED
           MOVE FUNCTION TRIM(NUMBER-ED) TO PIECES.

       COPY "an-order-proc.cpy".
