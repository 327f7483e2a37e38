      *> The record of source.cob, as case.cob copies it.
           COPY "base.cpy" REPLACING ==:P:== BY ==REC==.
