      *> entries: the two entry points that read no request, called by
      *> name. Each result is shown on standard output and checked; a
      *> wrong one is reported on standard error and makes the exit
      *> status 1.
       IDENTIFICATION DIVISION.
       PROGRAM-ID. entries.
       DATA DIVISION.
       WORKING-STORAGE SECTION.
       01 EXT-BLOCK              PIC X(64) VALUE ALL "B".
       COPY "checks-data.cpy".
       PROCEDURE DIVISION.
           CALL "TAVRIN"
           MOVE "TAVRIN first" TO STEP-NAME
           MOVE 0 TO WANT-RC
           PERFORM SHOW-RC

           CALL "PC_ISAPI_GET_EXT_BLOCK" USING EXT-BLOCK
           MOVE "PC_ISAPI_GET_EXT_BLOCK" TO STEP-NAME
           MOVE 1 TO WANT-RC
           PERFORM SHOW-RC
           IF EXT-BLOCK = ALL "B"
               DISPLAY "block unchanged"
           ELSE
               DISPLAY "block changed: " EXT-BLOCK
               DISPLAY "FAIL block changed" UPON SYSERR
               ADD 1 TO FAILURES
           END-IF

      *>   The return code lasts from call to call.
           CALL "TAVRIN"
           MOVE "TAVRIN after PC_ISAPI_GET_EXT_BLOCK" TO STEP-NAME
           MOVE 1 TO WANT-RC
           PERFORM SHOW-RC

      *>   An argument more than an entry takes changes nothing.
           CALL "TAVRIN" USING EXT-BLOCK
           MOVE "TAVRIN with an argument" TO STEP-NAME
           MOVE 1 TO WANT-RC
           PERFORM SHOW-RC

      *>   The cancel entry with no template open returns the code.
           CALL "cgibind_cancel"
           MOVE "cgibind_cancel" TO STEP-NAME
           MOVE 1 TO WANT-RC
           PERFORM SHOW-RC

      *>   RETURN-CODE is the exit status at STOP RUN.
           PERFORM END-RUN.

      *> The result on standard output, then its check.
       SHOW-RC.
           MOVE RETURN-CODE TO RC-SHOWN
           DISPLAY FUNCTION TRIM(STEP-NAME) " returns "
                   FUNCTION TRIM(RC-SHOWN)
           PERFORM CHECK-RC.

       COPY "checks.cpy".
