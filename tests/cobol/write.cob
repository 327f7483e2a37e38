      *> write: a whole page from CBL_WRITE_BROWSER, in every mode, with
      *> the program's own DISPLAY output before and between the
      *> library's writes. Return codes are checked; a wrong one is
      *> reported on standard error and makes the exit status 1.
       IDENTIFICATION DIVISION.
       PROGRAM-ID. write.
       DATA DIVISION.
       WORKING-STORAGE SECTION.
       COPY "cgibind.cpy".
       01 EXT-BLOCK              PIC X(16) VALUE SPACES.
      *> 20 characters of markup, "caf" and e acute in UTF-8, 3 spaces.
       01 TEXT-1.
           05 FILLER             PIC X(20)
                                 VALUE '<b>Tom & "Jerry"</b>'.
           05 FILLER             PIC X(4) VALUE ' caf'.
           05 FILLER             PIC X(2) VALUE X"C3A9".
           05 FILLER             PIC X(3) VALUE SPACES.
       01 SPACES-ONLY            PIC X(5) VALUE SPACES.
       01 TAB-END                PIC X(3) VALUE X"61092E".
       01 NL                     PIC X VALUE X"0A".
       COPY "checks-data.cpy".
       PROCEDURE DIVISION.
      *>   Leaves 1 in the return code; the first write of the process
      *>   replaces it with the status of its set-up, 0.
           CALL "PC_ISAPI_GET_EXT_BLOCK" USING EXT-BLOCK
           MOVE 1 TO WANT-RC
           PERFORM CHECK-RC

      *>   The program's own header line, before the library's.
           DISPLAY "Set-Cookie: a=1"

      *>   Length 0: nothing at all, not even the header; its mode (2)
      *>   is remembered.
           MOVE 0 TO CGIBIND-LENGTH
           CALL "CBL_WRITE_BROWSER" USING TEXT-1
                BY VALUE CGIBIND-LENGTH BY VALUE CGIBIND-ESCAPE
           MOVE 0 TO WANT-RC
           PERFORM CHECK-RC

      *>   Mode 9 repeats the last mode from 0 to 3: escaped.
           MOVE LENGTH OF TEXT-1 TO CGIBIND-LENGTH
           MOVE 9 TO CGIBIND-MODE
           CALL "CBL_WRITE_BROWSER" USING TEXT-1
                BY VALUE CGIBIND-LENGTH BY VALUE CGIBIND-MODE
           PERFORM CHECK-RC
           PERFORM WRITE-NL

           PERFORM VARYING CGIBIND-MODE FROM 0 BY 1
                   UNTIL CGIBIND-MODE > 3
               CALL "CBL_WRITE_BROWSER" USING TEXT-1
                    BY VALUE CGIBIND-LENGTH BY VALUE CGIBIND-MODE
               PERFORM CHECK-RC
               DISPLAY "|" WITH NO ADVANCING
               PERFORM WRITE-NL
           END-PERFORM

      *>   Mode 3, then mode -1: trimmed and escaped both times.
           CALL "CBL_WRITE_BROWSER" USING TEXT-1
                BY VALUE CGIBIND-LENGTH BY VALUE CGIBIND-TRIM-ESCAPE
           MOVE -1 TO CGIBIND-MODE
           CALL "CBL_WRITE_BROWSER" USING TEXT-1
                BY VALUE CGIBIND-LENGTH BY VALUE CGIBIND-MODE
           PERFORM WRITE-NL

      *>   Trimming removes spaces only; spaces only leave nothing.
           CALL "CBL_WRITE_BROWSER" USING SPACES-ONLY
                BY VALUE LENGTH OF SPACES-ONLY BY VALUE CGIBIND-TRIM
           CALL "CBL_WRITE_BROWSER" USING TAB-END
                BY VALUE 2 BY VALUE CGIBIND-TRIM
           PERFORM WRITE-NL

      *>   The program's DISPLAY output stays in order with the
      *>   library's writes.
           DISPLAY "<!-- DISPLAY between writes -->"
           CALL "CBL_WRITE_BROWSER" USING TEXT-1
                BY VALUE 3 BY VALUE CGIBIND-PLAIN
           DISPLAY "<!-- end -->"
           PERFORM CHECK-RC
           PERFORM END-RUN.

       WRITE-NL.
           CALL "CBL_WRITE_BROWSER" USING NL
                BY VALUE 1 BY VALUE CGIBIND-PLAIN.

       COPY "checks.cpy".
