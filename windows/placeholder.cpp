// Filled by the windows as they are built.
