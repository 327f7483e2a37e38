      *> setenv: a FastCGI loop that sets, replaces and removes
      *> environment variables in every request, for the test that runs
      *> it under valgrind. For each request it shows QUERY_STRING as the
      *> server gave it, then as the program set it, a variable it added
      *> and the cookie variable it removed.
       IDENTIFICATION DIVISION.
       PROGRAM-ID. setenv.
       DATA DIVISION.
       WORKING-STORAGE SECTION.
       COPY "cgibind.cpy".
       01 SEEN.
           05 GIVEN-QUERY             PIC X(40).
           05 SET-QUERY               PIC X(40).
           05 ADDED-VALUE             PIC X(40).
           05 COOKIE-VALUE            PIC X(40).
       01 TEXT-OUT                    PIC X(200).
       PROCEDURE DIVISION.
       MAIN-LINE.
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
           MOVE SPACES TO SEEN TEXT-OUT
           ACCEPT GIVEN-QUERY FROM ENVIRONMENT "QUERY_STRING"
           SET ENVIRONMENT "QUERY_STRING" TO "page=1"
           SET ENVIRONMENT "ADDED" TO FUNCTION TRIM(GIVEN-QUERY)
           CALL "unsetenv" USING Z"HTTP_COOKIE"
           ACCEPT SET-QUERY FROM ENVIRONMENT "QUERY_STRING"
           ACCEPT ADDED-VALUE FROM ENVIRONMENT "ADDED"
           ACCEPT COOKIE-VALUE FROM ENVIRONMENT "HTTP_COOKIE"
               ON EXCEPTION MOVE "unset" TO COOKIE-VALUE
           END-ACCEPT
           STRING "given " DELIMITED BY SIZE
                  GIVEN-QUERY DELIMITED BY SPACE
                  "; set " DELIMITED BY SIZE
                  SET-QUERY DELIMITED BY SPACE
                  "; added " DELIMITED BY SIZE
                  ADDED-VALUE DELIMITED BY SPACE
                  "; cookie " DELIMITED BY SIZE
                  COOKIE-VALUE DELIMITED BY SPACE INTO TEXT-OUT
           MOVE LENGTH OF TEXT-OUT TO CGIBIND-LENGTH
           MOVE CGIBIND-TRIM TO CGIBIND-MODE
           CALL "CBL_WRITE_BROWSER" USING TEXT-OUT
                BY VALUE CGIBIND-LENGTH CGIBIND-MODE.
