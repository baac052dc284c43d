// Internal to the sample module.
