      *> visit: a FastCGI loop (and a CGI program) that greets a visitor
      *> by the name the form sends and lists the topics sent, through
      *> the table cgibind-table writes for visit.cpy. Each request
      *> starts with VISIT-CLEAR: the record back to its VALUE clauses,
      *> the counters 0. Its first argument makes the two mistakes
      *> instead, for the test that shows each:
      *>   no-clear  the counters reset, the record left as the request
      *>             before left it: the visitor before shows through
      *>   no-reset  the record cleared, the counters left as the
      *>             display before left them: the fields are not filled
       IDENTIFICATION DIVISION.
       PROGRAM-ID. visit.
       DATA DIVISION.
       WORKING-STORAGE SECTION.
       COPY "cgibind.cpy".
       COPY "visit.cpy".
       COPY "visit-table.cpy".
       01 MISTAKE                 PIC X(20).
       01 PAGE-NAME               PIC X(5) VALUE "visit".
       PROCEDURE DIVISION.
       MAIN-LINE.
           ACCEPT MISTAKE FROM COMMAND-LINE
           PERFORM VISIT-BIND
           PERFORM UNTIL 1 = 0
               CALL "cgibind_next_request"
               IF RETURN-CODE NOT = 0
                   EXIT PERFORM
               END-IF
               PERFORM SERVE-REQUEST
           END-PERFORM
           MOVE 0 TO RETURN-CODE
           GOBACK.

       SERVE-REQUEST.
           EVALUATE MISTAKE
               WHEN "no-clear"
                   PERFORM VISIT-RESET
               WHEN "no-reset"
                   INITIALIZE VISIT WITH FILLER ALL TO VALUE
                       THEN TO DEFAULT
               WHEN OTHER
                   PERFORM VISIT-CLEAR
           END-EVALUATE
           CALL "CBL_ACCEPT_EXTERNAL" USING VISIT-TABLE
           IF VISITOR-NAME NOT = SPACES
               MOVE SPACES TO NOTICE
               STRING "Welcome back, " DELIMITED BY SIZE
                      VISITOR-NAME DELIMITED BY SPACE
                      "!" DELIMITED BY SIZE INTO NOTICE
           END-IF
           PERFORM VISIT-RESET
           MOVE 5 TO CGIBIND-TEMPLATE-LENGTH
           CALL "CBL_DISPLAY_EXTERNAL" USING VISIT-TABLE PAGE-NAME
                BY VALUE CGIBIND-TEMPLATE-LENGTH.

       COPY "visit-proc.cpy".
