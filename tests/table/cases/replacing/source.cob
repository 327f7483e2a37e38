      *> SOURCE a program: the record comes from COPY ... REPLACING,
      *> read as the compiler reads it.
       IDENTIFICATION DIVISION.
       PROGRAM-ID. replacing.
       DATA DIVISION.
       WORKING-STORAGE SECTION.
       COPY "base.cpy" REPLACING ==:P:== BY ==REC==.
       COPY "base.cpy" REPLACING ==:P:== BY ==SPARE==.
       PROCEDURE DIVISION.
           GOBACK.
