      *> csrf: a form that only its own page can post. The GET makes a
      *> token (cgibind_random_token), sets it as the cookie "csrf" and
      *> puts it in the form's hidden field "token"; the POST is taken
      *> only when the form's token equals the cookie's. A page of
      *> another site can make the browser post, with the cookie, but
      *> cannot read the token.
      *>
      *> The accept fills fields by name from the form and then from the
      *> cookies, so a form that carried a "csrf" value of its own would
      *> fill the cookie's field first: cgibind_value_length tells that
      *> the form has it (cookies are not form values), and the post is
      *> refused.
       IDENTIFICATION DIVISION.
       PROGRAM-ID. csrf.
       DATA DIVISION.
       WORKING-STORAGE SECTION.
       COPY "cgibind.cpy".
       01 FIELDS.
           05 F-TOKEN            PIC X(22) VALUE SPACES.
           05 F-COOKIE           PIC X(22) VALUE SPACES.
           05 F-ITEM             PIC X(40) VALUE SPACES.
       01 FIELD-TABLE.
           COPY "cgibind-entry.cpy"
                REPLACING ==:ENTRY:== BY ==T-TOKEN==
                          ==:NAME:==  BY =="token"==.
           COPY "cgibind-entry.cpy"
                REPLACING ==:ENTRY:== BY ==T-COOKIE==
                          ==:NAME:==  BY =="csrf"==.
           COPY "cgibind-entry.cpy"
                REPLACING ==:ENTRY:== BY ==T-ITEM==
                          ==:NAME:==  BY =="item"==.
           COPY "cgibind-end.cpy".
       01 REQUEST-METHOD         PIC X(10).
       01 NEW-TOKEN              PIC X(22).
       01 HEADER-LINE            PIC X(60).
       01 HTML-OUT               PIC X(120).
       PROCEDURE DIVISION.
           COPY "cgibind-bind.cpy"
                REPLACING ==:ENTRY:== BY ==T-TOKEN==
                          ==:FIELD:== BY ==F-TOKEN==.
           COPY "cgibind-bind.cpy"
                REPLACING ==:ENTRY:== BY ==T-COOKIE==
                          ==:FIELD:== BY ==F-COOKIE==.
           COPY "cgibind-bind.cpy"
                REPLACING ==:ENTRY:== BY ==T-ITEM==
                          ==:FIELD:== BY ==F-ITEM==.
           ACCEPT REQUEST-METHOD FROM ENVIRONMENT "REQUEST_METHOD"
           CALL "CBL_ACCEPT_EXTERNAL" USING FIELD-TABLE
           IF REQUEST-METHOD = "POST"
               PERFORM TAKE-POST
           ELSE
               PERFORM SHOW-FORM
           END-IF
           MOVE 0 TO RETURN-CODE
           STOP RUN.

      *> A fresh token in the cookie and in the form.
       SHOW-FORM.
           CALL "cgibind_random_token" USING NEW-TOKEN
                BY VALUE LENGTH OF NEW-TOKEN
           IF RETURN-CODE NOT = 0
               PERFORM REFUSE
           ELSE
               COPY "cgibind-cookie.cpy"
                    REPLACING ==:NAME:==  BY =="csrf"==
                              ==:VALUE:== BY ==NEW-TOKEN==
                              ==:ATTRIBUTES:== BY
                              =="; Path=/; HttpOnly; SameSite=Strict"==.
               MOVE "<form method=""post"" action=""csrf.cgi"">"
                   TO HTML-OUT
               PERFORM WRITE-HTML
               MOVE SPACES TO HTML-OUT
               STRING "<input type=""hidden"" name=""token"" value="""
                          DELIMITED BY SIZE
                      NEW-TOKEN DELIMITED BY SIZE
                      """>" DELIMITED BY SIZE
                      INTO HTML-OUT
               PERFORM WRITE-HTML
               MOVE "<input name=""item""><button>Order</button></form>"
                   TO HTML-OUT
               PERFORM WRITE-HTML
           END-IF.

      *> The form's token must be the cookie's, and the form must not
      *> bring a "csrf" value of its own.
       TAKE-POST.
           CALL "cgibind_value_length" USING "csrf"
                BY VALUE 4 BY VALUE 1
           IF RETURN-CODE NOT < 0 OR F-TOKEN = SPACES
                   OR F-TOKEN NOT = F-COOKIE
               PERFORM REFUSE
           ELSE
               MOVE "<p>Ordered: " TO HTML-OUT
               CALL "CBL_WRITE_BROWSER" USING HTML-OUT
                    BY VALUE 12 BY VALUE CGIBIND-PLAIN
               CALL "CBL_WRITE_BROWSER" USING F-ITEM
                    BY VALUE LENGTH OF F-ITEM
                    BY VALUE CGIBIND-TRIM-ESCAPE
               MOVE "</p>" TO HTML-OUT
               PERFORM WRITE-HTML
           END-IF.

       REFUSE.
           MOVE "Status: 403 Forbidden" TO HEADER-LINE
           CALL "cgibind_header" USING HEADER-LINE
                BY VALUE LENGTH OF HEADER-LINE
           MOVE "<p>Refused: this form did not come from its page.</p>"
               TO HTML-OUT
           PERFORM WRITE-HTML.

       WRITE-HTML.
           CALL "CBL_WRITE_BROWSER" USING HTML-OUT
                BY VALUE LENGTH OF HTML-OUT BY VALUE CGIBIND-TRIM
           CALL "CBL_WRITE_BROWSER" USING X"0A"
                BY VALUE 1 BY VALUE CGIBIND-PLAIN.
