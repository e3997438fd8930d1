// Holds the subsystem libraries' precompiled standard headers.
