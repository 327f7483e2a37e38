      *> A record of one elementary item.
       01 REC                     PIC X(12) VALUE "nobody".
