      *> order: a small order form, run as a CGI program or as a
      *> FastCGI program (the same binary: see MAIN-LINE).
      *>
      *>   GET   the order form, the name and e-mail filled in from
      *>         the cookies that an earlier order left (and from the
      *>         query string, so that a link can pre-fill an item).
      *>   POST  the submitted order, checked here: with errors the
      *>         form again, the errors listed and the values kept;
      *>         else the confirmation page, and two cookies that
      *>         remember the name and e-mail for the next visit.
      *>
      *> Templates, beside the program: form-head.htm and form-body.htm
      *> (the form page, the error list written between them), and
      *> reply-head.htm, reply-line.htm (once per ordered line) and
      *> reply-foot.htm (the confirmation, the extras written between
      *> the lines and the foot).
      *>
      *> Two FIELD-TABLEs, written by cgibind-table from the record in
      *> order-page.cpy: ORDER-INPUT-TABLE names only the fields that a
      *> request may fill, ORDER-PAGE-TABLE those and the ones the
      *> program computes for the pages, so that no request can put text
      *> into a field that a template shows without escaping.
      *>
      *> Text fields hold bytes. The form lets a browser send at most
      *> 40 characters in a text field (200 in the note), fewer than
      *> 160 (800) bytes in UTF-8: a value that fills its field to the
      *> last byte was longer than that and cut, so it is refused
      *> rather than shown cut in the middle of a character.
       IDENTIFICATION DIVISION.
       PROGRAM-ID. order.
       ENVIRONMENT DIVISION.
       CONFIGURATION SECTION.
       REPOSITORY.
           FUNCTION ALL INTRINSIC.
       DATA DIVISION.
       WORKING-STORAGE SECTION.
       COPY "cgibind.cpy".

      *> The form's fields and the pages' (ORDER-PAGE, ORDER-INPUT
      *> within it), and their FIELD-TABLEs.
       COPY "order-page.cpy".
       COPY "order-input-table.cpy".
       COPY "order-page-table.cpy".

      *> Everything one request computes: cleared before each request
      *> (SERVE-REQUEST), so that no request sees what the one before
      *> it left. The constant NEW-LINE stays outside.
       01 REQUEST-WORK.
           05 REQUEST-METHOD              PIC X(10).
           05 ACCEPT-STATUS               PIC S9(9) COMP-5.
           05 STATUS-SHOWN                PIC -(9)9.

      *>   Errors found by the checks, shown in a list on the form.
           05 ERROR-COUNT                 PIC 99.
           05 ERROR-LIST.
               10 ERROR-TEXT              PIC X(240) OCCURS 12.
           05 ERROR-LINE                  PIC X(240).

           05 I                           PIC 99.
           05 J                           PIC 99.
           05 LINE-SHOWN                  PIC 9.
           05 ITEM-COUNT                  PIC 99.
           05 LINE-COUNT                  PIC 99.
           05 TOTAL-QTY                   PIC 9(5).
           05 QTY-TEXT                    PIC X(8).
           05 QTY-LENGTH                  PIC 99.
           05 QTY-VALUE                   PIC 9(8).
           05 QTY-OK                      PIC X.
           05 NUMBER-SHOWN                PIC Z(5)9.
           05 EMAIL-WORK                  PIC X(160).
           05 AT-COUNT                    PIC 99.
           05 SPACE-COUNT                 PIC 999.
           05 TRIMMED-LENGTH              PIC 9(4).

           05 TEMPLATE-NAME               PIC X(32).
           05 HTML-OUT                    PIC X(300).
           05 LIST-TEXT                   PIC X(300).
       01 NEW-LINE                    PIC X VALUE X"0A".

      *> One request after another: a CGI process serves its own
      *> request, a process that a FastCGI server started serves each
      *> request it is given, until cgibind_next_request returns 1.
       PROCEDURE DIVISION.
       MAIN-LINE.
           PERFORM ORDER-INPUT-BIND
           PERFORM ORDER-PAGE-BIND
           PERFORM UNTIL 1 = 0
               CALL "cgibind_next_request"
               IF RETURN-CODE NOT = 0
                   EXIT PERFORM
               END-IF
               PERFORM SERVE-REQUEST
           END-PERFORM
           MOVE 0 TO RETURN-CODE
           GOBACK.

      *> One request: what the one before left in WORKING-STORAGE is
      *> cleared first (the fields and the counters of the page table,
      *> the counters of the input table, which the accept advances,
      *> the work items).
       SERVE-REQUEST.
           PERFORM ORDER-PAGE-CLEAR
           PERFORM ORDER-INPUT-RESET
           INITIALIZE REQUEST-WORK
           ACCEPT REQUEST-METHOD FROM ENVIRONMENT "REQUEST_METHOD"
           CALL "CBL_ACCEPT_EXTERNAL" USING ORDER-INPUT-TABLE
           MOVE RETURN-CODE TO ACCEPT-STATUS
           PERFORM ORDER-PAGE-RESET
           IF REQUEST-METHOD = "POST"
               PERFORM CHECK-ORDER
               IF ERROR-COUNT = 0
                   PERFORM SHOW-REPLY
               ELSE
                   PERFORM SHOW-FORM
               END-IF
           ELSE
               IF CUSTOMER-NAME NOT = SPACES
                   MOVE "Welcome back! Your details are filled in."
                       TO GREETING
               END-IF
               PERFORM MARK-EXTRAS
               PERFORM SHOW-FORM
           END-IF.

      *> The checks of a submitted order. Each failed check adds one
      *> line to ERROR-LIST.
       CHECK-ORDER.
           IF ACCEPT-STATUS NOT = 0
               MOVE ACCEPT-STATUS TO STATUS-SHOWN
               STRING "The order could not be read (status "
                      TRIM(STATUS-SHOWN) "). Please send it again."
                      DELIMITED BY SIZE INTO ERROR-LINE
               PERFORM ADD-ERROR
           END-IF
           IF CUSTOMER-NAME = SPACES
               MOVE "Please enter your name." TO ERROR-LINE
               PERFORM ADD-ERROR
           END-IF
           IF CUSTOMER-NAME(LENGTH OF CUSTOMER-NAME:1) NOT = SPACE
               MOVE "The name is too long (at most 40 characters)."
                   TO ERROR-LINE
               PERFORM ADD-ERROR
           END-IF
           PERFORM CHECK-EMAIL
           IF NOTE(LENGTH OF NOTE:1) NOT = SPACE
               MOVE "The note is too long (at most 200 characters)."
                   TO ERROR-LINE
               PERFORM ADD-ERROR
           END-IF
           MOVE 0 TO ITEM-COUNT LINE-COUNT TOTAL-QTY
           PERFORM CHECK-LINE VARYING I FROM 1 BY 1 UNTIL I > 5
           IF ITEM-COUNT = 0
               MOVE "Please order at least one item." TO ERROR-LINE
               PERFORM ADD-ERROR
           END-IF
           PERFORM MARK-EXTRAS
           PERFORM CHECK-EXTRA VARYING I FROM 1 BY 1 UNTIL I > 3.

       CHECK-EMAIL.
           IF EMAIL NOT = SPACES
               MOVE TRIM(EMAIL) TO EMAIL-WORK
               MOVE LENGTH(TRIM(EMAIL-WORK)) TO TRIMMED-LENGTH
               MOVE 0 TO AT-COUNT SPACE-COUNT
               INSPECT EMAIL-WORK(1:TRIMMED-LENGTH)
                   TALLYING AT-COUNT FOR ALL "@"
                            SPACE-COUNT FOR ALL SPACE
               IF AT-COUNT NOT = 1 OR SPACE-COUNT NOT = 0
                  OR EMAIL-WORK(1:1) = "@"
                  OR EMAIL-WORK(TRIMMED-LENGTH:1) = "@"
                  OR EMAIL(LENGTH OF EMAIL:1) NOT = SPACE
                   MOVE "The e-mail address does not look right."
                       TO ERROR-LINE
                   PERFORM ADD-ERROR
               END-IF
           END-IF.

      *> One order line: an item with a quantity from 1 to 999, or
      *> nothing at all.
       CHECK-LINE.
           MOVE I TO LINE-SHOWN
           IF ORDER-ITEM(I) = SPACES
               IF QTY(I) NOT = SPACES
                   STRING "Line " LINE-SHOWN
                          ": a quantity needs an item."
                          DELIMITED BY SIZE INTO ERROR-LINE
                   PERFORM ADD-ERROR
               END-IF
           ELSE
               ADD 1 TO ITEM-COUNT
               IF ORDER-ITEM(I)(LENGTH OF ORDER-ITEM(I):1) NOT = SPACE
                   STRING "Line " LINE-SHOWN
                          ": the item is too long "
                          "(at most 40 characters)."
                          DELIMITED BY SIZE INTO ERROR-LINE
                   PERFORM ADD-ERROR
               END-IF
               PERFORM CHECK-QUANTITY
               IF QTY-OK = "N"
                   STRING "Line " LINE-SHOWN ": the quantity """
                          TRIM(QTY(I))
                          """ is not a whole number from 1 to 999."
                          DELIMITED BY SIZE INTO ERROR-LINE
                   PERFORM ADD-ERROR
               ELSE
                   ADD 1 TO LINE-COUNT
                   ADD QTY-VALUE TO TOTAL-QTY
               END-IF
           END-IF.

      *> QTY-OK "Y" and QTY-VALUE when QTY(I), without its leading
      *> and trailing spaces, is one to three digits giving 1 to 999.
       CHECK-QUANTITY.
           MOVE "N" TO QTY-OK
           MOVE 0 TO QTY-VALUE
           IF QTY(I) NOT = SPACES
              AND QTY(I)(LENGTH OF QTY(I):1) = SPACE
               MOVE TRIM(QTY(I)) TO QTY-TEXT
               MOVE LENGTH(TRIM(QTY-TEXT)) TO QTY-LENGTH
               IF QTY-LENGTH <= 3
                   IF QTY-TEXT(1:QTY-LENGTH) IS NUMERIC
                       MOVE QTY-TEXT(1:QTY-LENGTH) TO QTY-VALUE
                       IF QTY-VALUE > 0
                           MOVE "Y" TO QTY-OK
                       END-IF
                   END-IF
               END-IF
           END-IF.

       CHECK-EXTRA.
           IF EXTRA(I) NOT = SPACES
              AND EXTRA(I) NOT = "gift wrap"
              AND EXTRA(I) NOT = "express"
              AND EXTRA(I) NOT = "insurance"
               STRING "Unknown extra """ TRIM(EXTRA(I)) """."
                      DELIMITED BY SIZE INTO ERROR-LINE
               PERFORM ADD-ERROR
           END-IF.

       ADD-ERROR.
           IF ERROR-COUNT < 12
               ADD 1 TO ERROR-COUNT
               MOVE ERROR-LINE TO ERROR-TEXT(ERROR-COUNT)
           END-IF
           MOVE SPACES TO ERROR-LINE.

      *> The checkboxes to show ticked again.
       MARK-EXTRAS.
           MOVE SPACES TO CHECKED-GIFT CHECKED-EXPRESS CHECKED-INSURANCE
           PERFORM VARYING I FROM 1 BY 1 UNTIL I > 3
               EVALUATE EXTRA(I)
                   WHEN "gift wrap" MOVE "checked" TO CHECKED-GIFT
                   WHEN "express"   MOVE "checked" TO CHECKED-EXPRESS
                   WHEN "insurance" MOVE "checked" TO CHECKED-INSURANCE
               END-EVALUATE
           END-PERFORM.

      *> The form page: its head, the errors (if any), its body.
       SHOW-FORM.
           MOVE "form-head" TO TEMPLATE-NAME
           PERFORM DISPLAY-TEMPLATE
           IF ERROR-COUNT > 0
               MOVE "<div class=""errors"" role=""alert"">"
                   TO HTML-OUT
               PERFORM WRITE-HTML-LINE
               MOVE "<p>Please correct the following:</p>"
                   TO HTML-OUT
               PERFORM WRITE-HTML-LINE
               MOVE "<ul>" TO HTML-OUT
               PERFORM WRITE-HTML-LINE
               PERFORM VARYING I FROM 1 BY 1 UNTIL I > ERROR-COUNT
                   MOVE ERROR-TEXT(I) TO HTML-OUT
                   PERFORM WRITE-LIST-ITEM
               END-PERFORM
               MOVE "</ul>" TO HTML-OUT
               PERFORM WRITE-HTML-LINE
               MOVE "</div>" TO HTML-OUT
               PERFORM WRITE-HTML-LINE
           END-IF
           MOVE "form-body" TO TEMPLATE-NAME
           PERFORM DISPLAY-TEMPLATE.

      *> The confirmation: the cookies first (header lines, taken
      *> before the library's first output), then the page.
       SHOW-REPLY.
           PERFORM SET-COOKIES
           PERFORM COMPACT-LINES
           MOVE LINE-COUNT TO NUMBER-SHOWN
           MOVE TRIM(NUMBER-SHOWN) TO LINES-SHOWN
           MOVE TOTAL-QTY TO NUMBER-SHOWN
           MOVE TRIM(NUMBER-SHOWN) TO TOTAL
           PERFORM VARYING I FROM 1 BY 1 UNTIL I > 5
               MOVE I TO LINE-NO(I)
           END-PERFORM
           MOVE "reply-head" TO TEMPLATE-NAME
           PERFORM DISPLAY-TEMPLATE
      *>   Each display of reply-line shows the next line of the order:
      *>   the occurrence counters of item, qty and line_no go on from
      *>   one display to the next.
           MOVE "reply-line" TO TEMPLATE-NAME
           PERFORM LINE-COUNT TIMES
               PERFORM DISPLAY-TEMPLATE
           END-PERFORM
           MOVE "</tbody>" TO HTML-OUT
           PERFORM WRITE-HTML-LINE
           MOVE "</table>" TO HTML-OUT
           PERFORM WRITE-HTML-LINE
           MOVE "<h2>Extras</h2>" TO HTML-OUT
           PERFORM WRITE-HTML-LINE
           MOVE "<ul id=""extras"">" TO HTML-OUT
           PERFORM WRITE-HTML-LINE
           MOVE 0 TO J
           PERFORM VARYING I FROM 1 BY 1 UNTIL I > 3
               IF EXTRA(I) NOT = SPACES
                   ADD 1 TO J
                   MOVE EXTRA(I) TO HTML-OUT
                   PERFORM WRITE-LIST-ITEM
               END-IF
           END-PERFORM
           IF J = 0
               MOVE "none" TO HTML-OUT
               PERFORM WRITE-LIST-ITEM
           END-IF
           MOVE "</ul>" TO HTML-OUT
           PERFORM WRITE-HTML-LINE
           MOVE "reply-foot" TO TEMPLATE-NAME
           PERFORM DISPLAY-TEMPLATE.

      *> Moves the ordered lines to the front, in their order, and
      *> blanks the rest, so that the confirmation lists them in turn.
       COMPACT-LINES.
           MOVE 0 TO J
           PERFORM VARYING I FROM 1 BY 1 UNTIL I > 5
               IF ORDER-ITEM(I) NOT = SPACES
                   ADD 1 TO J
                   IF J NOT = I
                       MOVE ORDER-LINE(I) TO ORDER-LINE(J)
                   END-IF
                   MOVE TRIM(QTY(J)) TO QTY(J)
               END-IF
           END-PERFORM
           PERFORM VARYING I FROM J BY 1 UNTIL I >= 5
               MOVE SPACES TO ORDER-LINE(I + 1)
           END-PERFORM.

      *> The name and the e-mail address for the next visit, taken
      *> for the response header: percent-encoded, so that nothing the
      *> user typed can end the header line or the cookie. An empty
      *> address removes its cookie.
       SET-COOKIES.
           COPY "cgibind-cookie.cpy"
                REPLACING ==:NAME:==  BY =="name"==
                          ==:VALUE:== BY ==CUSTOMER-NAME==
                          ==:ATTRIBUTES:== BY
                          =="; Path=/; Max-Age=2592000"
                            "; SameSite=Lax; HttpOnly"==.
           IF EMAIL = SPACES
               COPY "cgibind-cookie.cpy"
                    REPLACING ==:NAME:==  BY =="email"==
                              ==:VALUE:== BY ==EMAIL==
                              ==:ATTRIBUTES:== BY
                              =="; Path=/; Max-Age=0"
                                "; SameSite=Lax; HttpOnly"==.
           ELSE
               COPY "cgibind-cookie.cpy"
                    REPLACING ==:NAME:==  BY =="email"==
                              ==:VALUE:== BY ==EMAIL==
                              ==:ATTRIBUTES:== BY
                              =="; Path=/; Max-Age=2592000"
                                "; SameSite=Lax; HttpOnly"==.
           END-IF.

      *> The template TEMPLATE-NAME, looked for beside the program.
       DISPLAY-TEMPLATE.
           MOVE LENGTH(TRIM(TEMPLATE-NAME TRAILING))
               TO CGIBIND-TEMPLATE-LENGTH
           CALL "CBL_DISPLAY_EXTERNAL" USING ORDER-PAGE-TABLE
                TEMPLATE-NAME
                BY VALUE CGIBIND-TEMPLATE-LENGTH.

      *> HTML-OUT as markup, a line of its own: written as it is,
      *> without its trailing spaces.
       WRITE-HTML-LINE.
           PERFORM WRITE-HTML
           PERFORM WRITE-NEW-LINE.

      *> HTML-OUT as text, in a list item of its own.
       WRITE-LIST-ITEM.
           MOVE HTML-OUT TO LIST-TEXT
           MOVE "<li>" TO HTML-OUT
           PERFORM WRITE-HTML
           MOVE LIST-TEXT TO HTML-OUT
           PERFORM WRITE-TEXT
           MOVE "</li>" TO HTML-OUT
           PERFORM WRITE-HTML-LINE.

       WRITE-HTML.
           MOVE LENGTH OF HTML-OUT TO CGIBIND-LENGTH
           MOVE CGIBIND-TRIM TO CGIBIND-MODE
           CALL "CBL_WRITE_BROWSER" USING HTML-OUT
                BY VALUE CGIBIND-LENGTH CGIBIND-MODE.

      *> HTML-OUT as text: without its trailing spaces, and " & < >
      *> escaped.
       WRITE-TEXT.
           MOVE LENGTH OF HTML-OUT TO CGIBIND-LENGTH
           MOVE CGIBIND-TRIM-ESCAPE TO CGIBIND-MODE
           CALL "CBL_WRITE_BROWSER" USING HTML-OUT
                BY VALUE CGIBIND-LENGTH CGIBIND-MODE.

       WRITE-NEW-LINE.
           MOVE 1 TO CGIBIND-LENGTH
           MOVE CGIBIND-PLAIN TO CGIBIND-MODE
           CALL "CBL_WRITE_BROWSER" USING NEW-LINE
                BY VALUE CGIBIND-LENGTH CGIBIND-MODE.

      *> The paragraphs of the two tables: bind, reset, clear.
       COPY "order-input-proc.cpy".
       COPY "order-page-proc.cpy".
