# Sourced by the picture-quality scripts: sets PYTHON to a python3 that has Debian's NumPy and
# Matplotlib (the system's, also when another python3 comes first in PATH), or to nothing.
PYTHON=""
for candidate in python3 /usr/bin/python3; do
  if command -v "$candidate" >/dev/null && "$candidate" -c 'import numpy, matplotlib' 2>/dev/null; then
    PYTHON="$candidate"
    break
  fi
done
