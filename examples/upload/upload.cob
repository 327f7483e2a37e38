      *> upload: a CSV file uploaded from a form into one field, its
      *> file name and type beside it. The same program shows the form
      *> (GET) and what arrived (POST, multipart/form-data), as a CGI
      *> program or, started by a FastCGI server, one request after
      *> another. Its FIELD-TABLE comes from cgibind-table.
       IDENTIFICATION DIVISION.
       PROGRAM-ID. upload.
       DATA DIVISION.
       WORKING-STORAGE SECTION.
       COPY "cgibind.cpy".
       COPY "upload-fields.cpy".
       COPY "upload-fields-table.cpy".
       01 PAGE-NAME               PIC X(6) VALUE "upload".
       PROCEDURE DIVISION.
       MAIN-LINE.
           PERFORM UPLOAD-FIELDS-BIND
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
           PERFORM UPLOAD-FIELDS-CLEAR
           CALL "CBL_ACCEPT_EXTERNAL" USING UPLOAD-FIELDS-TABLE
           PERFORM UPLOAD-FIELDS-RESET
           MOVE 6 TO CGIBIND-TEMPLATE-LENGTH
           CALL "CBL_DISPLAY_EXTERNAL" USING UPLOAD-FIELDS-TABLE
                PAGE-NAME BY VALUE CGIBIND-TEMPLATE-LENGTH.

       COPY "upload-fields-proc.cpy".
