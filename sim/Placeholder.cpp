namespace vlxsim { void simPlaceholder() {} }
