// Placeholder: the service's handlers arrive with the launcher.
