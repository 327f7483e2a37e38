      *> Numeric and edited items of USAGE DISPLAY: the accept stores
      *> the bytes as they come, left-justified as for an alphanumeric
      *> item; the display shows the item's bytes.
       01 REC.
           05 QTY                 PIC 9(5) VALUE 7.
           05 PRICE               PIC S9(3)V99 SIGN LEADING SEPARATE
                                  VALUE -1.5.
           05 AMOUNT              PIC ZZ,ZZ9.99.
           05 BALANCE             PIC $$,$$9.99- VALUE 12.25.
           05 DAY-MONTH           PIC XX/XX.
           05 COUNTED             PIC 9(3) BLANK WHEN ZERO.
