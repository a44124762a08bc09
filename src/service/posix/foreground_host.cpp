// A global integer, zero before any code runs, with external linkage.
int x;
