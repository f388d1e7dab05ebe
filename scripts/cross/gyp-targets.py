# Prints binding.gyp's targets as node-gyp's gyp resolves them for one OS and
# architecture (with node-gyp's addon.gypi), as JSON: the cross builds take
# their sources, defines and flags from here rather than from lists of their own.
# Usage: python3 gyp-targets.py GYP_PYLIB NODE_GYP_DIR NODE_ROOT_DIR OS ARCH
import json
import os
import sys

pylib, node_gyp_dir, node_root_dir, target_os, arch = sys.argv[1:6]
sys.path.insert(0, pylib)
import gyp.input  # noqa: E402

generator_input_info = {
    'non_configuration_keys': [],
    'path_sections': [],
    'extra_sources_for_rules': [],
    'generator_supports_multiple_toolsets': False,
    'generator_wants_static_library_dependencies_adjusted': True,
    'generator_wants_sorted_dependencies': False,
    'generator_filelist_paths': None,
}
variables = {
    'OS': target_os,
    'target_arch': arch,
    'host_arch': arch,
    'node_root_dir': node_root_dir,
    'node_gyp_dir': node_gyp_dir,
    'module_root_dir': os.getcwd(),
    'node_engine': 'v8',
    'node_lib_file': 'node.lib',
    'node_exp_file': 'node.exp',
    'standalone_static_library': 0,
    'EXECUTABLE_SUFFIX': '',
    'PRODUCT_DIR': 'out',
    'SHARED_LIB_DIR': 'out',
    'LIB_DIR': 'out',
    'INTERMEDIATE_DIR': 'out',
    'SHARED_INTERMEDIATE_DIR': 'out',
    'CONFIGURATION_NAME': 'Release',
}
_, targets, _ = gyp.input.Load(['binding.gyp'], variables, [os.path.join(node_gyp_dir, 'addon.gypi')], '.',
                               generator_input_info, False, True, False, None)
resolved = {}
for name, target in targets.items():
    settings = dict(target.get('configurations', {}).get('Default', {}))
    for key, value in target.items():
        if key != 'configurations':
            settings[key] = value
    resolved[target['target_name']] = settings
json.dump(resolved, sys.stdout, indent=1, sort_keys=True)
