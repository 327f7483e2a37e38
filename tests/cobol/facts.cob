      *> facts: what reached the program, and a page of its own when
      *> its template is missing. One request after another (CGI or
      *> FastCGI).
      *>
      *>   csv, note      an upload and a note: the page says how many
      *>                  bytes of each were sent (cgibind_value_length)
      *>                  and how many the field kept
      *>   view=gone      asks for a template that does not exist: the
      *>                  program sees it before anything goes out
      *>                  (cgibind_template_check) and answers 500
      *>                  with a page of its own
      *>   a body over CGIBIND_MAX_BODY: 413 and a page that says so
      *>                  (cgibind_body_status 1)
       IDENTIFICATION DIVISION.
       PROGRAM-ID. facts.
       DATA DIVISION.
       WORKING-STORAGE SECTION.
       COPY "cgibind.cpy".
       01 FIELDS.
           05 CSV                PIC X(2000).
           05 NOTE               PIC X(10).
           05 VIEW-NAME          PIC X(10).
           05 BODY-SHOWN         PIC X(10).
           05 CSV-SENT           PIC X(10).
           05 CSV-KEPT           PIC X(10).
           05 NOTE-SENT          PIC X(10).
       01 FIELD-TABLE.
           COPY "cgibind-entry.cpy"
                REPLACING ==:ENTRY:== BY ==T-CSV==
                          ==:NAME:==  BY =="csv"==.
           COPY "cgibind-entry.cpy"
                REPLACING ==:ENTRY:== BY ==T-NOTE==
                          ==:NAME:==  BY =="note"==.
           COPY "cgibind-entry.cpy"
                REPLACING ==:ENTRY:== BY ==T-VIEW==
                          ==:NAME:==  BY =="view"==.
           COPY "cgibind-entry.cpy"
                REPLACING ==:ENTRY:== BY ==T-BODY==
                          ==:NAME:==  BY =="body-status"==.
           COPY "cgibind-entry.cpy"
                REPLACING ==:ENTRY:== BY ==T-CSV-SENT==
                          ==:NAME:==  BY =="csv-sent"==.
           COPY "cgibind-entry.cpy"
                REPLACING ==:ENTRY:== BY ==T-CSV-KEPT==
                          ==:NAME:==  BY =="csv-kept"==.
           COPY "cgibind-entry.cpy"
                REPLACING ==:ENTRY:== BY ==T-NOTE-SENT==
                          ==:NAME:==  BY =="note-sent"==.
           COPY "cgibind-end.cpy".
       01 PAGE-NAME              PIC X(20).
       01 HEADER-LINE            PIC X(60).
       01 HTML-OUT               PIC X(80).
       01 BODY-STATUS            PIC S9(9) COMP-5.
       01 SENT                   PIC S9(9) COMP-5.
       01 SHOWN                  PIC -(9)9.
       PROCEDURE DIVISION.
           PERFORM UNTIL 1 = 0
               CALL "cgibind_next_request"
               IF RETURN-CODE NOT = 0
                   EXIT PERFORM
               END-IF
               PERFORM SERVE-REQUEST
           END-PERFORM
           MOVE 0 TO RETURN-CODE
           STOP RUN.

       SERVE-REQUEST.
           MOVE SPACES TO FIELDS
           PERFORM BIND-TABLE
           CALL "CBL_ACCEPT_EXTERNAL" USING FIELD-TABLE
           CALL "cgibind_body_status"
           MOVE RETURN-CODE TO BODY-STATUS
           MOVE "facts" TO PAGE-NAME
           IF VIEW-NAME = "gone"
               MOVE "facts-gone" TO PAGE-NAME
           END-IF
      *>   Before anything goes out: can the page be shown at all?
           CALL "cgibind_template_check" USING PAGE-NAME
                BY VALUE LENGTH OF PAGE-NAME
           IF RETURN-CODE NOT = 0
               MOVE "Status: 500 Internal Server Error" TO HEADER-LINE
               PERFORM TAKE-HEADER-LINE
               MOVE "<p>Sorry: this page is not available.</p>"
                   TO HTML-OUT
               PERFORM WRITE-HTML
           ELSE
               PERFORM SHOW-FACTS
           END-IF.

       SHOW-FACTS.
           IF BODY-STATUS = 1
               MOVE "Status: 413 Content Too Large" TO HEADER-LINE
               PERFORM TAKE-HEADER-LINE
           END-IF
           MOVE BODY-STATUS TO SHOWN
           MOVE FUNCTION TRIM(SHOWN) TO BODY-SHOWN
           CALL "cgibind_value_length" USING "csv"
                BY VALUE 3 BY VALUE 1
           MOVE RETURN-CODE TO SENT
           MOVE SENT TO SHOWN
           MOVE FUNCTION TRIM(SHOWN) TO CSV-SENT
           IF SENT > LENGTH OF CSV
               MOVE LENGTH OF CSV TO SHOWN
           END-IF
           MOVE FUNCTION TRIM(SHOWN) TO CSV-KEPT
           CALL "cgibind_value_length" USING "note"
                BY VALUE 4 BY VALUE 1
           MOVE RETURN-CODE TO SHOWN
           MOVE FUNCTION TRIM(SHOWN) TO NOTE-SENT
           COPY "cgibind-reset.cpy"
                REPLACING ==:TABLE:== BY ==FIELD-TABLE==.
           CALL "CBL_DISPLAY_EXTERNAL" USING FIELD-TABLE PAGE-NAME
                BY VALUE LENGTH OF PAGE-NAME
           CALL "cgibind_display_status"
           IF RETURN-CODE NOT = 0
               MOVE "<p>Sorry: the page broke off.</p>" TO HTML-OUT
               PERFORM WRITE-HTML
           END-IF.

       BIND-TABLE.
           COPY "cgibind-bind.cpy"
                REPLACING ==:ENTRY:== BY ==T-CSV==
                          ==:FIELD:== BY ==CSV==.
           COPY "cgibind-bind.cpy"
                REPLACING ==:ENTRY:== BY ==T-NOTE==
                          ==:FIELD:== BY ==NOTE==.
           COPY "cgibind-bind.cpy"
                REPLACING ==:ENTRY:== BY ==T-VIEW==
                          ==:FIELD:== BY ==VIEW-NAME==.
           COPY "cgibind-bind.cpy"
                REPLACING ==:ENTRY:== BY ==T-BODY==
                          ==:FIELD:== BY ==BODY-SHOWN==.
           COPY "cgibind-bind.cpy"
                REPLACING ==:ENTRY:== BY ==T-CSV-SENT==
                          ==:FIELD:== BY ==CSV-SENT==.
           COPY "cgibind-bind.cpy"
                REPLACING ==:ENTRY:== BY ==T-CSV-KEPT==
                          ==:FIELD:== BY ==CSV-KEPT==.
           COPY "cgibind-bind.cpy"
                REPLACING ==:ENTRY:== BY ==T-NOTE-SENT==
                          ==:FIELD:== BY ==NOTE-SENT==.
           CONTINUE.

       TAKE-HEADER-LINE.
           CALL "cgibind_header" USING HEADER-LINE
                BY VALUE LENGTH OF HEADER-LINE.

       WRITE-HTML.
           CALL "CBL_WRITE_BROWSER" USING HTML-OUT
                BY VALUE LENGTH OF HTML-OUT BY VALUE CGIBIND-TRIM
           CALL "CBL_WRITE_BROWSER" USING X"0A"
                BY VALUE 1 BY VALUE CGIBIND-PLAIN.
