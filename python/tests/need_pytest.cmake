# Stands in for the Python tests when no interpreter can run them.
message(FATAL_ERROR "the Python tests need Python 3.11 with pytest: install python3-pytest "
                    "(or configure with -DQV_PYTHON=<an interpreter that has pytest>)")
