// Entry point; start-up steps are filled in by the foundation work.
int main() { return 0; }
