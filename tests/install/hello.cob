      *> Built against an installed copy of the library, with nothing but
      *> what pkg-config gives: the copybooks and the library.
       IDENTIFICATION DIVISION.
       PROGRAM-ID. HELLO.
       DATA DIVISION.
       WORKING-STORAGE SECTION.
       COPY "cgibind.cpy".
       01 F-NAME                   PIC X(20).
       01 FORM-TABLE.
           COPY "cgibind-entry.cpy"
               REPLACING ==:ENTRY:== BY ==T-NAME==
                         ==:NAME:==  BY =="name"==.
           COPY "cgibind-end.cpy".
       01 GREETING                 PIC X(7) VALUE "Hello, ".
       PROCEDURE DIVISION.
           MOVE SPACES TO F-NAME
           COPY "cgibind-bind.cpy"
               REPLACING ==:ENTRY:== BY ==T-NAME==
                         ==:FIELD:== BY ==F-NAME==.
           CALL "CBL_ACCEPT_EXTERNAL" USING FORM-TABLE
           MOVE 7 TO CGIBIND-LENGTH
           CALL "CBL_WRITE_BROWSER" USING GREETING
                BY VALUE CGIBIND-LENGTH BY VALUE CGIBIND-PLAIN
           MOVE 20 TO CGIBIND-LENGTH
           CALL "CBL_WRITE_BROWSER" USING F-NAME
                BY VALUE CGIBIND-LENGTH BY VALUE CGIBIND-TRIM-ESCAPE
           MOVE 0 TO RETURN-CODE
           GOBACK.
