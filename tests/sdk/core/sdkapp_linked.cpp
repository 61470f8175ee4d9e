// A program linked against the SDK library that does nothing itself: the library's application
// object is built before main and destroyed after it.
int main() { return 0; }
