      *> upload: a CSV file uploaded from a form into one field, its
      *> file name and type beside it. The same program shows the form
      *> (GET) and what arrived (POST, multipart/form-data), as a CGI
      *> program or, started by a FastCGI server, one request after
      *> another.
       IDENTIFICATION DIVISION.
       PROGRAM-ID. upload.
       DATA DIVISION.
       WORKING-STORAGE SECTION.
       COPY "cgibind.cpy".
       01 UPLOAD-FIELDS.
      *>   The file's content, its name and its type: the entries
      *>   "csv", "csv.filename" and "csv.type".
           05 F-CSV               PIC X(2000) VALUE SPACES.
           05 F-CSV-NAME          PIC X(100)  VALUE SPACES.
           05 F-CSV-TYPE          PIC X(60)   VALUE SPACES.
           05 F-NOTE              PIC X(60)   VALUE SPACES.
       01 UPLOAD-TABLE.
           COPY "cgibind-entry.cpy"
                REPLACING ==:ENTRY:== BY ==T-CSV==
                          ==:NAME:==  BY =="csv"==.
           COPY "cgibind-entry.cpy"
                REPLACING ==:ENTRY:== BY ==T-CSV-NAME==
                          ==:NAME:==  BY =="csv.filename"==.
           COPY "cgibind-entry.cpy"
                REPLACING ==:ENTRY:== BY ==T-CSV-TYPE==
                          ==:NAME:==  BY =="csv.type"==.
           COPY "cgibind-entry.cpy"
                REPLACING ==:ENTRY:== BY ==T-NOTE==
                          ==:NAME:==  BY =="note"==.
           COPY "cgibind-end.cpy".
       01 PAGE-NAME               PIC X(6) VALUE "upload".
       PROCEDURE DIVISION.
           COPY "cgibind-bind.cpy"
                REPLACING ==:ENTRY:== BY ==T-CSV==
                          ==:FIELD:== BY ==F-CSV==.
           COPY "cgibind-bind.cpy"
                REPLACING ==:ENTRY:== BY ==T-CSV-NAME==
                          ==:FIELD:== BY ==F-CSV-NAME==.
           COPY "cgibind-bind.cpy"
                REPLACING ==:ENTRY:== BY ==T-CSV-TYPE==
                          ==:FIELD:== BY ==F-CSV-TYPE==.
           COPY "cgibind-bind.cpy"
                REPLACING ==:ENTRY:== BY ==T-NOTE==
                          ==:FIELD:== BY ==F-NOTE==.
           PERFORM UNTIL 1 = 0
               CALL "cgibind_next_request"
               IF RETURN-CODE NOT = 0
                   EXIT PERFORM
               END-IF
               PERFORM SERVE-REQUEST
           END-PERFORM
           MOVE 0 TO RETURN-CODE
           GOBACK.

      *> One request: what the one before left (the fields and the
      *> table's counters) is cleared first.
       SERVE-REQUEST.
           INITIALIZE UPLOAD-FIELDS
           COPY "cgibind-reset.cpy"
                REPLACING ==:TABLE:== BY ==UPLOAD-TABLE==.
           CALL "CBL_ACCEPT_EXTERNAL" USING UPLOAD-TABLE
           COPY "cgibind-reset.cpy"
                REPLACING ==:TABLE:== BY ==UPLOAD-TABLE==.
           MOVE 6 TO CGIBIND-TEMPLATE-LENGTH
           CALL "CBL_DISPLAY_EXTERNAL" USING UPLOAD-TABLE PAGE-NAME
                BY VALUE CGIBIND-TEMPLATE-LENGTH.
