      *> settings: where a program finds the settings of its site, as
      *> a CGI program and as a FastCGI program. Under FastCGI the
      *> process has an environment of its own, the one it was started
      *> with (lighttpd's bin-environment, spawn-fcgi's environment,
      *> Apache's FcgidInitialEnv), and each request has its own, the
      *> request's parameters (lighttpd's setenv.add-environment,
      *> nginx's fastcgi_param, Apache's SetEnv): a variable of the one
      *> is not in the other. So the program reads APP_DATA_FILE, a
      *> setting of the process, once, before its loop, and APP_TITLE,
      *> a setting of the requests, in each request. The page shows
      *> both, each as read before the loop and as read in the request.
      *> Run as a CGI program, the one environment has both.
       IDENTIFICATION DIVISION.
       PROGRAM-ID. settings.
       DATA DIVISION.
       WORKING-STORAGE SECTION.
       COPY "cgibind.cpy".
      *> Read before the loop: what the process was started with.
       01 PROCESS-SETTINGS.
           05 P-DATA-FILE             PIC X(200).
           05 P-TITLE                 PIC X(60).
      *> Read in each request, cleared before it.
       01 REQUEST-SETTINGS.
           05 R-DATA-FILE             PIC X(200).
           05 R-TITLE                 PIC X(60).
       01 HEADER-LINE                 PIC X(40)
              VALUE "Content-Type: text/html; charset=utf-8".
       01 PAGE-TABLE.
           COPY "cgibind-entry.cpy"
                REPLACING ==:ENTRY:== BY ==T-P-DATA-FILE==
                          ==:NAME:==  BY =="process_data_file"==.
           COPY "cgibind-entry.cpy"
                REPLACING ==:ENTRY:== BY ==T-P-TITLE==
                          ==:NAME:==  BY =="process_title"==.
           COPY "cgibind-entry.cpy"
                REPLACING ==:ENTRY:== BY ==T-R-DATA-FILE==
                          ==:NAME:==  BY =="request_data_file"==.
           COPY "cgibind-entry.cpy"
                REPLACING ==:ENTRY:== BY ==T-R-TITLE==
                          ==:NAME:==  BY =="request_title"==.
           COPY "cgibind-end.cpy".
       01 PAGE-NAME                   PIC X(8) VALUE "settings".
       PROCEDURE DIVISION.
       MAIN-LINE.
           MOVE SPACES TO PROCESS-SETTINGS
           ACCEPT P-DATA-FILE FROM ENVIRONMENT "APP_DATA_FILE"
           ACCEPT P-TITLE FROM ENVIRONMENT "APP_TITLE"
           COPY "cgibind-bind.cpy"
                REPLACING ==:ENTRY:== BY ==T-P-DATA-FILE==
                          ==:FIELD:== BY ==P-DATA-FILE==.
           COPY "cgibind-bind.cpy"
                REPLACING ==:ENTRY:== BY ==T-P-TITLE==
                          ==:FIELD:== BY ==P-TITLE==.
           COPY "cgibind-bind.cpy"
                REPLACING ==:ENTRY:== BY ==T-R-DATA-FILE==
                          ==:FIELD:== BY ==R-DATA-FILE==.
           COPY "cgibind-bind.cpy"
                REPLACING ==:ENTRY:== BY ==T-R-TITLE==
                          ==:FIELD:== BY ==R-TITLE==.
           PERFORM UNTIL 1 = 0
               CALL "cgibind_next_request"
               IF RETURN-CODE NOT = 0
                   EXIT PERFORM
               END-IF
               PERFORM SERVE-REQUEST
           END-PERFORM
           MOVE 0 TO RETURN-CODE
           GOBACK.

       SERVE-REQUEST.
           MOVE SPACES TO REQUEST-SETTINGS
           ACCEPT R-DATA-FILE FROM ENVIRONMENT "APP_DATA_FILE"
           ACCEPT R-TITLE FROM ENVIRONMENT "APP_TITLE"
           CALL "cgibind_header" USING HEADER-LINE
                BY VALUE LENGTH OF HEADER-LINE
           COPY "cgibind-reset.cpy"
                REPLACING ==:TABLE:== BY ==PAGE-TABLE==.
           MOVE 8 TO CGIBIND-TEMPLATE-LENGTH
           CALL "CBL_DISPLAY_EXTERNAL" USING PAGE-TABLE PAGE-NAME
                BY VALUE CGIBIND-TEMPLATE-LENGTH.
