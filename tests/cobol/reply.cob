*> reply: accepts a form and answers with two templates, reply.htm and
*> items.htm, looked for in the program's own directory. Free source
*> format (cobc -free); the copybooks are the same as in fixed format.
*> A wrong return code is reported on standard error and makes the
*> exit status 1.
IDENTIFICATION DIVISION.
PROGRAM-ID. reply.
DATA DIVISION.
WORKING-STORAGE SECTION.
COPY "cgibind.cpy".
01 FORM-FIELDS.
   05 F-NAME      PIC X(12) VALUE SPACES.
   05 F-COMMENT   PIC X(40) VALUE SPACES.
   05 F-ITEM      PIC X(8) OCCURS 3 VALUE SPACES.
01 FORM-TABLE.
   COPY "cgibind-entry.cpy" REPLACING ==:ENTRY:== BY ==T-NAME==    ==:NAME:== BY =="name"==.
   COPY "cgibind-entry.cpy" REPLACING ==:ENTRY:== BY ==T-COMMENT== ==:NAME:== BY =="comment"==.
   COPY "cgibind-entry.cpy" REPLACING ==:ENTRY:== BY ==T-ITEM==    ==:NAME:== BY =="item"==.
   COPY "cgibind-end.cpy".
01 TEMPLATE-NAME  PIC X(20).
01 RULE           PIC X(5) VALUE "<hr>" & X"0A".
COPY "checks-data.cpy".

PROCEDURE DIVISION.
    COPY "cgibind-bind.cpy" REPLACING ==:ENTRY:== BY ==T-NAME== ==:FIELD:== BY ==F-NAME==.
    COPY "cgibind-bind.cpy" REPLACING ==:ENTRY:== BY ==T-COMMENT== ==:FIELD:== BY ==F-COMMENT==.
    COPY "cgibind-bind-occurs.cpy" REPLACING ==:ENTRY:== BY ==T-ITEM== ==:FIELD:== BY ==F-ITEM(1)==
                                             ==:STEP:== BY ==F-ITEM(1)== ==:COUNT:== BY ==3==.
    CALL "CBL_ACCEPT_EXTERNAL" USING FORM-TABLE
    PERFORM CHECK-RC

    *> The accept has moved the counters on; start the display at the
    *> first occurrence of every field.
    COPY "cgibind-reset.cpy" REPLACING ==:TABLE:== BY ==FORM-TABLE==.
    MOVE "reply" TO TEMPLATE-NAME
    MOVE 5 TO CGIBIND-TEMPLATE-LENGTH
    CALL "CBL_DISPLAY_EXTERNAL" USING FORM-TABLE TEMPLATE-NAME
         BY VALUE CGIBIND-TEMPLATE-LENGTH
    PERFORM CHECK-RC

    CALL "CBL_WRITE_BROWSER" USING RULE BY VALUE LENGTH OF RULE BY VALUE CGIBIND-PLAIN

    *> No reset: reply.htm used up every item, so items.htm shows none;
    *> a field of one occurrence with stride 0 shows every time.
    MOVE "items.htm" TO TEMPLATE-NAME
    MOVE 9 TO CGIBIND-TEMPLATE-LENGTH
    CALL "CBL_DISPLAY_EXTERNAL" USING FORM-TABLE TEMPLATE-NAME
         BY VALUE CGIBIND-TEMPLATE-LENGTH
    PERFORM CHECK-RC

    COPY "cgibind-reset.cpy" REPLACING ==:TABLE:== BY ==FORM-TABLE==.
    CALL "CBL_DISPLAY_EXTERNAL" USING FORM-TABLE TEMPLATE-NAME
         BY VALUE CGIBIND-TEMPLATE-LENGTH
    PERFORM CHECK-RC
    PERFORM END-RUN.

*> Every call here expects 0 (WANT-RC's initial value).
COPY "checks.cpy".
