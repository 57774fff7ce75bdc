const far = 1e100; // beyond an int32
