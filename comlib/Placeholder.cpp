namespace halvik::com { void comlibPlaceholder() {} }
