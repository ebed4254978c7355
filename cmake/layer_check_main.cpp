// Entry point of the layer checks; the library linked whole is the point, nothing runs.
int main() { return 0; }
