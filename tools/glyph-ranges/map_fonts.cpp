// Anchor of the map font resources library.
