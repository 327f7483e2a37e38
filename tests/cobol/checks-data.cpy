      *> checks-data.cpy: the working storage of checks.cpy. COPY it
      *> once into WORKING-STORAGE. Like the library's copybooks it
      *> suits fixed and free source format alike.
       01 STEP-NAME              PIC X(40) VALUE SPACES.
       01 WANT-RC                PIC S9(9) COMP-5 VALUE 0.
       01 GOT-RC                 PIC S9(9) COMP-5 VALUE 0.
       01 RC-SHOWN               PIC -(9)9.
       01 FAILURES               PIC 9(4) VALUE 0.
