// The platform root of a run (being written).
