      *> session: a name kept in a cookie, and a redirect after the
      *> post that sets it (post/redirect/get), with cgibind_header,
      *> cgibind_url_encode and cgibind-cookie.cpy.
      *>
      *>   POST name=...  sets the cookie "visitor" to the name and
      *>                  answers 303 See Other, to session.cgi?from=
      *>                  and the name percent-encoded: no body.
      *>   GET            the page, in UTF-8 (a Content-Type line of its
      *>                  own): the visitor from the cookie and the name
      *>                  from the query string, escaped; a form.
      *>
      *> Return codes are checked; a wrong one is reported on standard
      *> error and makes the exit status 1.
       IDENTIFICATION DIVISION.
       PROGRAM-ID. session.
       DATA DIVISION.
       WORKING-STORAGE SECTION.
       COPY "cgibind.cpy".
       01 FIELDS.
           05 F-NAME             PIC X(40) VALUE SPACES.
           05 F-VISITOR          PIC X(40) VALUE SPACES.
           05 F-FROM             PIC X(40) VALUE SPACES.
       01 FIELD-TABLE.
           COPY "cgibind-entry.cpy"
                REPLACING ==:ENTRY:== BY ==T-NAME==
                          ==:NAME:==  BY =="name"==.
           COPY "cgibind-entry.cpy"
                REPLACING ==:ENTRY:== BY ==T-VISITOR==
                          ==:NAME:==  BY =="visitor"==.
           COPY "cgibind-entry.cpy"
                REPLACING ==:ENTRY:== BY ==T-FROM==
                          ==:NAME:==  BY =="from"==.
           COPY "cgibind-end.cpy".
       01 REQUEST-METHOD         PIC X(10).
       01 EXT-BLOCK              PIC X(16) VALUE SPACES.
       01 HEADER-LINE            PIC X(200).
       01 ENCODED                PIC X(120).
      *> A header line that would add a line of its own: refused.
       01 TWO-LINES.
           05 FILLER             PIC X(8) VALUE "X-Two: a".
           05 FILLER             PIC X(2) VALUE X"0D0A".
           05 FILLER             PIC X(11) VALUE "Status: 302".
       01 ONE-SPACE              PIC X VALUE SPACE.
       01 HTML-OUT               PIC X(200).
       01 NL                     PIC X VALUE X"0A".
       COPY "checks-data.cpy".
       PROCEDURE DIVISION.
           COPY "cgibind-bind.cpy"
                REPLACING ==:ENTRY:== BY ==T-NAME==
                          ==:FIELD:== BY ==F-NAME==.
           COPY "cgibind-bind.cpy"
                REPLACING ==:ENTRY:== BY ==T-VISITOR==
                          ==:FIELD:== BY ==F-VISITOR==.
           COPY "cgibind-bind.cpy"
                REPLACING ==:ENTRY:== BY ==T-FROM==
                          ==:FIELD:== BY ==F-FROM==.
           ACCEPT REQUEST-METHOD FROM ENVIRONMENT "REQUEST_METHOD"
           CALL "CBL_ACCEPT_EXTERNAL" USING FIELD-TABLE
           IF REQUEST-METHOD = "POST"
               PERFORM REDIRECT
           ELSE
               PERFORM SHOW-PAGE
           END-IF
      *>   The header has gone out: no more lines are taken.
           PERFORM TAKE-HEADER-LINE
           MOVE 1 TO WANT-RC
           PERFORM CHECK-RC
           PERFORM END-RUN.

      *> The name in a cookie, and 303 See Other to the page.
       REDIRECT.
           CALL "cgibind_header" USING TWO-LINES
                BY VALUE LENGTH OF TWO-LINES
           MOVE 2 TO WANT-RC
           PERFORM CHECK-RC
      *>   The library's return code stays 1 from here on: the
      *>   cgibind_ entries return their own results and leave it alone.
           CALL "PC_ISAPI_GET_EXT_BLOCK" USING EXT-BLOCK

           COPY "cgibind-cookie.cpy"
                REPLACING ==:NAME:==  BY =="visitor"==
                          ==:VALUE:== BY ==F-NAME==
                          ==:ATTRIBUTES:== BY
                          =="; Path=/; Max-Age=600"
                            "; HttpOnly; SameSite=Lax"==.
      *>   The copybook leaves RETURN-CODE as it found it.
           MOVE 1 TO WANT-RC
           PERFORM CHECK-RC
           MOVE CGIBIND-COOKIE-STATUS TO RETURN-CODE
           MOVE 0 TO WANT-RC
           PERFORM CHECK-RC

           MOVE "Status: 303 See Other" TO HEADER-LINE
           PERFORM TAKE-HEADER-LINE
           MOVE 0 TO WANT-RC
           PERFORM CHECK-RC
           CALL "cgibind_url_encode" USING F-NAME
                BY VALUE LENGTH OF F-NAME
                BY REFERENCE ENCODED BY VALUE LENGTH OF ENCODED
           IF RETURN-CODE > LENGTH OF ENCODED
               DISPLAY "FAIL the encoded name does not fit" UPON SYSERR
               ADD 1 TO FAILURES
           END-IF
           MOVE SPACES TO HEADER-LINE
           STRING "Location: session.cgi?from=" DELIMITED BY SIZE
                  ENCODED DELIMITED BY SPACE
                  INTO HEADER-LINE
           PERFORM TAKE-HEADER-LINE
           MOVE 0 TO WANT-RC
           PERFORM CHECK-RC

           CALL "TAVRIN"
           MOVE 1 TO WANT-RC
           PERFORM CHECK-RC
      *>   One space, trimmed: the header goes out, nothing else.
           CALL "CBL_WRITE_BROWSER" USING ONE-SPACE
                BY VALUE 1 BY VALUE CGIBIND-TRIM
           PERFORM CHECK-RC.

      *> The page, with its own content type.
       SHOW-PAGE.
           MOVE "Content-Type: text/html; charset=utf-8" TO HEADER-LINE
           PERFORM TAKE-HEADER-LINE
           MOVE 0 TO WANT-RC
           PERFORM CHECK-RC
           MOVE "<!DOCTYPE html>" TO HTML-OUT
           PERFORM WRITE-HTML-LINE
           MOVE "<title>Session</title>" TO HTML-OUT
           PERFORM WRITE-HTML-LINE
           MOVE "<p id=""visitor"">" TO HTML-OUT
           PERFORM WRITE-HTML
           MOVE F-VISITOR TO HTML-OUT
           PERFORM WRITE-TEXT
           MOVE "</p>" TO HTML-OUT
           PERFORM WRITE-HTML-LINE
           MOVE "<p id=""from"">" TO HTML-OUT
           PERFORM WRITE-HTML
           MOVE F-FROM TO HTML-OUT
           PERFORM WRITE-TEXT
           MOVE "</p>" TO HTML-OUT
           PERFORM WRITE-HTML-LINE
           MOVE "<form method=""post"" action=""session.cgi"">"
               TO HTML-OUT
           PERFORM WRITE-HTML-LINE
           MOVE "<input id=""name"" name=""name"">" TO HTML-OUT
           PERFORM WRITE-HTML-LINE
           MOVE "<button type=""submit"">Save</button></form>"
               TO HTML-OUT
           PERFORM WRITE-HTML-LINE.

       TAKE-HEADER-LINE.
           CALL "cgibind_header" USING HEADER-LINE
                BY VALUE LENGTH OF HEADER-LINE.

       WRITE-HTML-LINE.
           PERFORM WRITE-HTML
           CALL "CBL_WRITE_BROWSER" USING NL
                BY VALUE 1 BY VALUE CGIBIND-PLAIN.

       WRITE-HTML.
           CALL "CBL_WRITE_BROWSER" USING HTML-OUT
                BY VALUE LENGTH OF HTML-OUT BY VALUE CGIBIND-TRIM.

       WRITE-TEXT.
           CALL "CBL_WRITE_BROWSER" USING HTML-OUT
                BY VALUE LENGTH OF HTML-OUT
                BY VALUE CGIBIND-TRIM-ESCAPE.

       COPY "checks.cpy".
