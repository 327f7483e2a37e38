      *> cgibind-cookie.cpy: sets a cookie whose value is a field: one
      *> "Set-Cookie:" header line, the field percent-encoded without
      *> its trailing spaces (cgibind_url_encode), then the attributes,
      *> taken for the response header (cgibind_header). Statements
      *> without a period, for any paragraph; needs cgibind.cpy in
      *> WORKING-STORAGE. Use it before the program's first output.
      *>
      *>     COPY "cgibind-cookie.cpy"
      *>         REPLACING ==:NAME:==  BY =="session"==
      *>                   ==:VALUE:== BY ==F-SESSION==
      *>                   ==:ATTRIBUTES:== BY
      *>                   =="; Path=/; Max-Age=3600"
      *>                     "; HttpOnly; SameSite=Lax"==.
      *>
      *> :NAME: is the cookie's name, a literal of letters, digits and
      *> - . _ only. :VALUE: is any field. :ATTRIBUTES: is one literal
      *> or several, one after the other; "; Max-Age=0" removes the
      *> cookie, "; Secure" keeps it to HTTPS.
      *>
      *> CGIBIND-COOKIE-STATUS tells the outcome: 0 the line is taken;
      *> 1 the header has gone out already; 2 the line is no header line
      *> (a control character in the name or the attributes); 3 too
      *> long (an encoding over 4096 bytes, a line over 8191 bytes, or
      *> no room left for header lines). RETURN-CODE is left as it was.
           MOVE RETURN-CODE TO CGIBIND-COOKIE-SAVED-RC
           MOVE 3 TO CGIBIND-COOKIE-STATUS
           CALL "cgibind_url_encode" USING :VALUE:
                BY VALUE LENGTH OF :VALUE:
                BY REFERENCE CGIBIND-COOKIE-VALUE
                BY VALUE LENGTH OF CGIBIND-COOKIE-VALUE
           IF RETURN-CODE <= LENGTH OF CGIBIND-COOKIE-VALUE
      *>       The encoding holds no space: the first one ends it.
               MOVE SPACES TO CGIBIND-COOKIE-LINE
               STRING "Set-Cookie: " :NAME: "=" DELIMITED BY SIZE
                      CGIBIND-COOKIE-VALUE DELIMITED BY SPACE
                      :ATTRIBUTES: DELIMITED BY SIZE
                      INTO CGIBIND-COOKIE-LINE
                   NOT ON OVERFLOW
                      CALL "cgibind_header" USING CGIBIND-COOKIE-LINE
                           BY VALUE LENGTH OF CGIBIND-COOKIE-LINE
                      MOVE RETURN-CODE TO CGIBIND-COOKIE-STATUS
               END-STRING
           END-IF
           MOVE CGIBIND-COOKIE-SAVED-RC TO RETURN-CODE
