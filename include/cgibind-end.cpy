      *> cgibind-end.cpy: the byte 0 that ends a FIELD-TABLE, after its
      *> last cgibind-entry.cpy.
           05 FILLER                    BINARY-CHAR UNSIGNED VALUE 0.
