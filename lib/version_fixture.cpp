// A library file that carries nothing but a version block, for the reader's tests.
