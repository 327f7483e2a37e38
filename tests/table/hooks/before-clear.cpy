      *> before-clear.cpy: nothing more before the clear.
