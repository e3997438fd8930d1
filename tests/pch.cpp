// Holds the test programs' precompiled gtest headers.
