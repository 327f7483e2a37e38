      *> rows: a list of rows on a page, in three templates displayed
      *> head, once per row, foot (rows-head.htm, rows-row.htm,
      *> rows-foot.htm), or rows-none.htm when the list is empty. The
      *> query's count says how many rows (at most 500); each row's
      *> quantity is an edited number, moved into a work field without
      *> its leading spaces. docs/templates.md shows its parts.
       IDENTIFICATION DIVISION.
       PROGRAM-ID. rows.
       DATA DIVISION.
       WORKING-STORAGE SECTION.
       COPY "cgibind.cpy".
       01 F-COUNT                 PIC X(3) VALUE SPACES.
       01 INPUT-TABLE.
           COPY "cgibind-entry.cpy"
                REPLACING ==:ENTRY:== BY ==I-COUNT==
                          ==:NAME:==  BY =="count"==.
           COPY "cgibind-end.cpy".

      *> The rows the page lists, ROW-COUNT of them.
       01 ROW-COUNT               PIC 9(3) VALUE 0.
       01 ROWS.
           05 R-ROW               OCCURS 500.
               10 R-ITEM          PIC X(20).
               10 R-QTY           PIC X(4).
       01 R-COUNT                 PIC X(3).
       01 PAGE-TABLE.
           COPY "cgibind-entry.cpy"
                REPLACING ==:ENTRY:== BY ==T-ITEM==
                          ==:NAME:==  BY =="item"==.
           COPY "cgibind-entry.cpy"
                REPLACING ==:ENTRY:== BY ==T-QTY==
                          ==:NAME:==  BY =="qty"==.
           COPY "cgibind-entry.cpy"
                REPLACING ==:ENTRY:== BY ==T-COUNT==
                          ==:NAME:==  BY =="count"==.
           COPY "cgibind-end.cpy".

       01 K                       PIC 9(3).
       01 QTY                     PIC 9(4).
       01 QTY-EDITED              PIC ZZZ9.
       01 ITEM-NAMES.
           05 FILLER              PIC X(20) VALUE "Green tea".
           05 FILLER              PIC X(20) VALUE "Scones <6>".
           05 FILLER              PIC X(20) VALUE "Jam & cream".
       01 FILLER REDEFINES ITEM-NAMES.
           05 ITEM-NAME           PIC X(20) OCCURS 3.

       PROCEDURE DIVISION.
       MAIN-LINE.
           COPY "cgibind-bind.cpy"
                REPLACING ==:ENTRY:== BY ==I-COUNT==
                          ==:FIELD:== BY ==F-COUNT==.
           CALL "CBL_ACCEPT_EXTERNAL" USING INPUT-TABLE
           COMPUTE ROW-COUNT = FUNCTION NUMVAL(F-COUNT)
           IF ROW-COUNT > 500
               MOVE 500 TO ROW-COUNT
           END-IF
           PERFORM FILL-ROW VARYING K FROM 1 BY 1 UNTIL K > ROW-COUNT
           PERFORM SHOW-ROWS
           MOVE 0 TO RETURN-CODE
           STOP RUN.

      *>   Row K: an item, and its quantity as PIC ZZZ9 shows it
      *>   ("  14"), left-justified in a work field ("14  ").
       FILL-ROW.
           MOVE ITEM-NAME(FUNCTION MOD(K - 1, 3) + 1) TO R-ITEM(K)
           COMPUTE QTY = K * 7
           MOVE QTY TO QTY-EDITED
           MOVE FUNCTION TRIM(QTY-EDITED) TO R-QTY(K).

       SHOW-ROWS.
      *>   The repeating fields hold ROW-COUNT rows: each display of
      *>   rows-row.htm takes the next occurrence of item and qty.
           COPY "cgibind-bind-occurs.cpy"
                REPLACING ==:ENTRY:== BY ==T-ITEM==
                          ==:FIELD:== BY ==R-ITEM(1)==
                          ==:STEP:==  BY ==R-ROW(1)==
                          ==:COUNT:== BY ==ROW-COUNT==.
           COPY "cgibind-bind-occurs.cpy"
                REPLACING ==:ENTRY:== BY ==T-QTY==
                          ==:FIELD:== BY ==R-QTY(1)==
                          ==:STEP:==  BY ==R-ROW(1)==
                          ==:COUNT:== BY ==ROW-COUNT==.
           MOVE ROW-COUNT TO QTY-EDITED
           MOVE FUNCTION TRIM(QTY-EDITED) TO R-COUNT
           COPY "cgibind-bind.cpy"
                REPLACING ==:ENTRY:== BY ==T-COUNT==
                          ==:FIELD:== BY ==R-COUNT==.
           IF ROW-COUNT = 0
               CALL "CBL_DISPLAY_EXTERNAL" USING PAGE-TABLE
                    "rows-none" BY VALUE 9
           ELSE
               CALL "CBL_DISPLAY_EXTERNAL" USING PAGE-TABLE
                    "rows-head" BY VALUE 9
               PERFORM ROW-COUNT TIMES
                   CALL "CBL_DISPLAY_EXTERNAL" USING PAGE-TABLE
                        "rows-row" BY VALUE 8
               END-PERFORM
               CALL "CBL_DISPLAY_EXTERNAL" USING PAGE-TABLE
                    "rows-foot" BY VALUE 9
           END-IF.
