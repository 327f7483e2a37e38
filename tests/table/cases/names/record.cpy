      *> Form names: --snake-case for the data names, --name for one
      *> item (qualified, as one of two of its name), and a data name
      *> longer than the 30 characters the listing shows of it.
       01 REC.
           05 CUSTOMER-NAME       PIC X(10).
           05 A-DATA-NAME-OF-MORE-THAN-THIRTY-CHARACTERS PIC X(5).
           05 HOME.
               10 PHONE-NUMBER    PIC X(8).
           05 WORK.
               10 PHONE-NUMBER    PIC X(8).
