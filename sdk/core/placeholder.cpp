// The SDK library's sources live beside this file; this unit keeps the library buildable while
// its subsystems arrive.
