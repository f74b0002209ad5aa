// Branch kinds read from the first segment of a branch's name, for the tree's
// category grouping.

export interface Category {
  id: string;
  label: string;
  order: number;
}

const cat = (id: string, label: string, order: number): Category => ({ id, label, order });

export const TRUNK_CATEGORY = cat('trunk', 'Trunk', 0);
export const OTHER_CATEGORY = cat('other', 'Other', 90);

/** The named kinds in the order their segment lists are tried. */
export const NAMED_CATEGORIES: readonly { category: Category; segments: readonly string[] }[] = [
  { category: cat('feature', 'Feature', 10), segments: ['feat', 'feature', 'feats'] },
  { category: cat('fix', 'Fix', 20), segments: ['fix', 'bugfix', 'hotfix', 'bug'] },
  { category: cat('refactor', 'Refactor', 30), segments: ['refactor', 'polish', 'perf', 'style', 'cleanup'] },
  { category: cat('docs', 'Docs', 40), segments: ['docs', 'doc'] },
  { category: cat('test', 'Test', 50), segments: ['test', 'tests', 'spec'] },
  { category: cat('chore', 'Chore', 60), segments: ['chore', 'build', 'ci', 'deps', 'dependabot'] },
  { category: cat('release', 'Release', 70), segments: ['release', 'rel'] },
  { category: cat('wip', 'Work in progress', 80), segments: ['wip', 'spike', 'experiment', 'try'] },
];

export const TRUNK_NAMES: readonly string[] = ['main', 'master', 'trunk', 'develop', 'development', 'default'];

export function branchCategory(name: string, isTrunk = false): Category {
  if (isTrunk || TRUNK_NAMES.includes(name.toLowerCase())) return TRUNK_CATEGORY;
  const slash = name.indexOf('/');
  const prefix = slash < 0 ? '' : name.slice(0, slash).toLowerCase();
  if (prefix === '') return OTHER_CATEGORY;
  return NAMED_CATEGORIES.find((c) => c.segments.includes(prefix))?.category ?? OTHER_CATEGORY;
}

/** The text shown for a branch inside its category group. */
export function categoryLabel(name: string, category: Category): string {
  if (category.id === OTHER_CATEGORY.id || category.id === TRUNK_CATEGORY.id) return name;
  const slash = name.indexOf('/');
  if (slash < 0 || slash === name.length - 1) return name;
  return name.slice(slash + 1);
}

export interface CategoryGroup<T> {
  category: Category;
  items: T[];
}

export function groupByCategory<T>(items: readonly T[], nameOf: (item: T) => string, isTrunk: (item: T) => boolean = () => false): CategoryGroup<T>[] {
  const groups = new Map<string, CategoryGroup<T>>();
  for (const item of items) {
    const category = branchCategory(nameOf(item), isTrunk(item));
    let g = groups.get(category.id);
    if (!g) {
      g = { category, items: [] };
      groups.set(category.id, g);
    }
    g.items.push(item);
  }
  return [...groups.values()].sort((a, b) => a.category.order - b.category.order);
}
