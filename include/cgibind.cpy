      *> cgibind.cpy: working storage for programs that call libcgibind.
      *> COPY it once into WORKING-STORAGE. It gives the modes of
      *> CBL_WRITE_BROWSER as constants, items of the sizes that the
      *> entry points take BY VALUE, and the work items of
      *> cgibind-reset.cpy and cgibind-cookie.cpy.
      *>
      *> A FIELD-TABLE is built with cgibind-entry.cpy and
      *> cgibind-end.cpy; cgibind-bind.cpy and cgibind-bind-occurs.cpy
      *> point its entries at the program's fields; cgibind-reset.cpy
      *> sets its counters to 0; cgibind-cookie.cpy sets a cookie. See
      *> docs/cobol.md.
      *>
      *> The copybooks suit fixed and free source format alike: their
      *> text lies in columns 8 to 72 and their comments begin with "*>"
      *> in column 7.

      *> CBL_WRITE_BROWSER modes.
       78 CGIBIND-PLAIN                 VALUE 0.
       78 CGIBIND-TRIM                  VALUE 1.
       78 CGIBIND-ESCAPE                VALUE 2.
       78 CGIBIND-TRIM-ESCAPE           VALUE 3.

       01 CGIBIND-ARGS.
      *>   CBL_WRITE_BROWSER: the length (unsigned 32-bit), the mode.
           05 CGIBIND-LENGTH            PIC 9(9) COMP-5 VALUE 0.
           05 CGIBIND-MODE              PIC S9(9) COMP-5 VALUE 0.
      *>   CBL_DISPLAY_EXTERNAL: the template-name length.
           05 CGIBIND-TEMPLATE-LENGTH   PIC S9(9) COMP-5 VALUE 0.

      *> For cgibind-reset.cpy.
       01 CGIBIND-WORK.
           05 CGIBIND-AT                PIC 9(9) COMP-5.
           05 CGIBIND-COUNTER-AT        PIC 9(9) COMP-5.
           05 CGIBIND-SIZE              PIC 9(9) COMP-5.
           05 CGIBIND-POINTER           USAGE POINTER.

      *> For cgibind-cookie.cpy: its outcome, and the value and the
      *> header line it builds.
       01 CGIBIND-COOKIE.
           05 CGIBIND-COOKIE-STATUS     PIC S9(9) COMP-5 VALUE 0.
           05 CGIBIND-COOKIE-SAVED-RC   PIC S9(9) COMP-5 VALUE 0.
           05 CGIBIND-COOKIE-VALUE      PIC X(4096).
           05 CGIBIND-COOKIE-LINE       PIC X(8191).
