      *> loop: a small program for the FastCGI tests, run as a CGI or
      *> a FastCGI program. For each request it shows the variable
      *> ONLY_FIRST in a header line of its own (DISPLAY), then, through
      *> the library, the query string and the form's field "name",
      *> then a line of its own again; the query string also goes to
      *> standard error (DISPLAY UPON SYSERR). A query of "big=N" adds
      *> N blocks of 1024 bytes.
       IDENTIFICATION DIVISION.
       PROGRAM-ID. loop.
       DATA DIVISION.
       WORKING-STORAGE SECTION.
       COPY "cgibind.cpy".
       01 REQUEST-WORK.
           05 ONLY-FIRST              PIC X(20).
           05 QUERY-TEXT              PIC X(40).
           05 BLOCKS                  PIC 9(6).
           05 TEXT-OUT                PIC X(60).
       COPY "loop-fields.cpy".
       COPY "form-fields-table.cpy".
       01 BLOCK-TEXT                  PIC X(1024) VALUE ALL "x".
       PROCEDURE DIVISION.
       MAIN-LINE.
           PERFORM FORM-FIELDS-BIND
           PERFORM UNTIL 1 = 0
               CALL "cgibind_next_request"
               IF RETURN-CODE NOT = 0
                   EXIT PERFORM
               END-IF
               PERFORM SERVE-REQUEST
           END-PERFORM
           MOVE 0 TO RETURN-CODE
           STOP RUN.

      *> What the request before left is cleared first: the work items,
      *> the form's field and the table's counters.
       SERVE-REQUEST.
           INITIALIZE REQUEST-WORK
           PERFORM FORM-FIELDS-CLEAR
           CALL "CBL_ACCEPT_EXTERNAL" USING FORM-FIELDS-TABLE
           ACCEPT ONLY-FIRST FROM ENVIRONMENT "ONLY_FIRST"
           ACCEPT QUERY-TEXT FROM ENVIRONMENT "QUERY_STRING"
           DISPLAY "X-Only-First: " FUNCTION TRIM(ONLY-FIRST)
           DISPLAY "to the log: " FUNCTION TRIM(QUERY-TEXT)
               UPON SYSERR
           STRING "query " DELIMITED BY SIZE
                  QUERY-TEXT DELIMITED BY SPACE
                  " name " DELIMITED BY SIZE
                  F-NAME DELIMITED BY SPACE INTO TEXT-OUT
           MOVE LENGTH OF TEXT-OUT TO CGIBIND-LENGTH
           MOVE CGIBIND-TRIM TO CGIBIND-MODE
           CALL "CBL_WRITE_BROWSER" USING TEXT-OUT
                BY VALUE CGIBIND-LENGTH CGIBIND-MODE
           DISPLAY " "
           DISPLAY "after the text" WITH NO ADVANCING
           IF QUERY-TEXT(1:4) = "big="
               MOVE FUNCTION NUMVAL(QUERY-TEXT(5:)) TO BLOCKS
               MOVE LENGTH OF BLOCK-TEXT TO CGIBIND-LENGTH
               MOVE CGIBIND-PLAIN TO CGIBIND-MODE
               PERFORM BLOCKS TIMES
                   CALL "CBL_WRITE_BROWSER" USING BLOCK-TEXT
                        BY VALUE CGIBIND-LENGTH CGIBIND-MODE
               END-PERFORM
           END-IF.

       COPY "form-fields-proc.cpy".
