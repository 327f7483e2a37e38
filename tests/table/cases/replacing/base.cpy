      *> A record whose names COPY ... REPLACING makes.
       01 :P:.
           05 :P:-NAME            PIC X(10).
           05 :P:-CODE            PIC X(4) VALUE "none".
