      *> tablecase: the program of every record under cases/. It binds the
      *> record REC through its generated table, writes REC's bytes as
      *> the program started with them, accepts the request, writes
      *> them again, shows page.htm (beside the program), clears REC
      *> with the generated paragraph, writes its bytes a last time and
      *> says whether they are those it started with. Each case's
      *> after-accept.cpy, before-clear.cpy and after-clear.cpy may add
      *> statements (the empty ones in hooks/ otherwise).
       IDENTIFICATION DIVISION.
       PROGRAM-ID. tablecase.
       DATA DIVISION.
       WORKING-STORAGE SECTION.
       COPY "cgibind.cpy".
       COPY "record.cpy".
       COPY "rec-table.cpy".
       01 FRESH-BYTES                 PIC X(4000).
       01 LABEL-TEXT                  PIC X(40).
       01 NEW-LINE                    PIC X VALUE X"0A".
       01 PAGE-NAME                   PIC X(4) VALUE "page".
       PROCEDURE DIVISION.
       MAIN-LINE.
           PERFORM REC-BIND
           MOVE REC TO FRESH-BYTES
           MOVE "fresh" TO LABEL-TEXT
           PERFORM WRITE-REC
           CALL "CBL_ACCEPT_EXTERNAL" USING REC-TABLE
           COPY "after-accept.cpy".
           MOVE "accepted" TO LABEL-TEXT
           PERFORM WRITE-REC
           PERFORM REC-RESET
           MOVE 4 TO CGIBIND-TEMPLATE-LENGTH
           CALL "CBL_DISPLAY_EXTERNAL" USING REC-TABLE PAGE-NAME
                BY VALUE CGIBIND-TEMPLATE-LENGTH
           COPY "before-clear.cpy".
           PERFORM REC-CLEAR
           IF REC = FRESH-BYTES(1:LENGTH OF REC)
               MOVE "cleared, as fresh" TO LABEL-TEXT
           ELSE
               MOVE "cleared, NOT as fresh" TO LABEL-TEXT
           END-IF
           COPY "after-clear.cpy".
           PERFORM WRITE-REC
           MOVE 0 TO RETURN-CODE
           GOBACK.

      *> "LABEL: [bytes of REC]" and a line end.
       WRITE-REC.
           MOVE LENGTH OF FUNCTION TRIM(LABEL-TEXT) TO CGIBIND-LENGTH
           MOVE CGIBIND-PLAIN TO CGIBIND-MODE
           CALL "CBL_WRITE_BROWSER" USING LABEL-TEXT
                BY VALUE CGIBIND-LENGTH CGIBIND-MODE
           MOVE 3 TO CGIBIND-LENGTH
           CALL "CBL_WRITE_BROWSER" USING ": ["
                BY VALUE CGIBIND-LENGTH CGIBIND-MODE
           MOVE LENGTH OF REC TO CGIBIND-LENGTH
           CALL "CBL_WRITE_BROWSER" USING REC
                BY VALUE CGIBIND-LENGTH CGIBIND-MODE
           MOVE 1 TO CGIBIND-LENGTH
           CALL "CBL_WRITE_BROWSER" USING "]"
                BY VALUE CGIBIND-LENGTH CGIBIND-MODE
           CALL "CBL_WRITE_BROWSER" USING NEW-LINE
                BY VALUE CGIBIND-LENGTH CGIBIND-MODE.

       COPY "rec-proc.cpy".
