// Defines one global integer, initially zero, and nothing else.
int tolvane_ui_placeholder = 0;
