"""The README's Python section runs as printed, on a real file named as it names it."""
import re
import shutil
import subprocess
import sys

import varnel

from conftest import SOURCE_DIR


def readme_python_blocks():
    text = (SOURCE_DIR / "README.md").read_text(encoding="utf-8")
    section = re.search(r"^## Python\n(.*?)^## ", text, re.S | re.M).group(1)
    return re.findall(r"^```python\n(.*?)^```", section, re.S | re.M)


def test_the_readme_python_section_runs(mzml_dir, tmp_path):
    blocks = readme_python_blocks()
    assert blocks
    shutil.copy(mzml_dir / "small.mzML", tmp_path / "run.mzML")
    env = {"PYTHONPATH": str(__import__("pathlib").Path(varnel.__file__).parents[1]), "PATH": "/usr/bin:/bin"}
    for block in blocks:
        r = subprocess.run([sys.executable, "-c", block], cwd=tmp_path, env=env, stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT, text=True, timeout=300)
        assert r.returncode == 0, r.stdout[-3000:]
    for name in ("copy.mzML", "exact.mzML", "built.mzML"):
        assert len(varnel.read(tmp_path / name)) > 0, name
