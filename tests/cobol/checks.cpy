      *> checks.cpy: the return-code check and the end of the run of
      *> the test programs. COPY it after the program's last paragraph;
      *> its working storage is checks-data.cpy.
      *>
      *>   MOVE n TO WANT-RC, then PERFORM CHECK-RC: a RETURN-CODE other
      *>   than WANT-RC is reported on standard error, after STEP-NAME
      *>   when it is set, and counted in FAILURES.
      *>   PERFORM END-RUN: the run ends, with exit status 1 after a
      *>   failure and 0 without.
       CHECK-RC.
           MOVE RETURN-CODE TO GOT-RC
           IF GOT-RC NOT = WANT-RC
               MOVE GOT-RC TO RC-SHOWN
               DISPLAY "FAIL " FUNCTION TRIM(STEP-NAME)
                       " return code " FUNCTION TRIM(RC-SHOWN)
                       WITH NO ADVANCING UPON SYSERR
               MOVE WANT-RC TO RC-SHOWN
               DISPLAY ", expected " FUNCTION TRIM(RC-SHOWN)
                       UPON SYSERR
               ADD 1 TO FAILURES
           END-IF.

       END-RUN.
           MOVE FAILURES TO RETURN-CODE
           IF RETURN-CODE > 1
               MOVE 1 TO RETURN-CODE
           END-IF
           STOP RUN.
