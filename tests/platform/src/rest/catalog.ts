// The database objects the Data API serves, read from the catalog inside the
// request's own transaction, so a migration is seen at once (PostgREST keeps
// a schema cache reloaded on DDL; reading per request gives the same answers
// without the reload). Type names come back as schema-qualified quoted
// identifiers (`pg_catalog.int4`), safe to use as casts.

import type { PoolClient } from "pg";

export interface Column {
  name: string;
  /** The column's type as SQL, e.g. `pg_catalog.timestamptz`. */
  type: string;
}

export interface Relation {
  schema: string;
  name: string;
  /** `"public"."notes"`: the relation and its row type. */
  qualified: string;
  columns: Map<string, Column>;
  primaryKey: string[];
}

export interface FunctionArgument {
  name: string;
  type: string;
  hasDefault: boolean;
  variadic: boolean;
}

export type ReturnShape =
  | { kind: "void" }
  | { kind: "scalar"; type: string }
  | { kind: "composite"; columns: Map<string, Column> };

export interface DatabaseFunction {
  schema: string;
  name: string;
  qualified: string;
  volatility: "immutable" | "stable" | "volatile";
  returnsSet: boolean;
  arguments: FunctionArgument[];
  returns: ReturnShape;
}

const TYPE_SQL = "format('%I.%I', tn.nspname, t.typname)";

const RELATION_QUERY = `
  select format('%I.%I', n.nspname, c.relname) as qualified,
         coalesce((select json_agg(json_build_object('name', a.attname, 'type', ${TYPE_SQL}) order by a.attnum)
                     from pg_catalog.pg_attribute a
                     join pg_catalog.pg_type t on t.oid = a.atttypid
                     join pg_catalog.pg_namespace tn on tn.oid = t.typnamespace
                    where a.attrelid = c.oid and a.attnum > 0 and not a.attisdropped), '[]') as columns,
         coalesce((select json_agg(a.attname order by array_position(i.indkey::int2[], a.attnum))
                     from pg_catalog.pg_index i
                     join pg_catalog.pg_attribute a on a.attrelid = i.indrelid and a.attnum = any(i.indkey::int2[])
                    where i.indrelid = c.oid and i.indisprimary), '[]') as primary_key
    from pg_catalog.pg_class c
    join pg_catalog.pg_namespace n on n.oid = c.relnamespace
   where n.nspname = $1 and c.relname = $2 and c.relkind in ('r', 'v', 'm', 'f', 'p')`;

type ColumnRow = { name: string; type: string };
const columnMap = (rows: ColumnRow[]) => new Map(rows.map((row) => [row.name, { name: row.name, type: row.type }]));

/** A table or view of the schema, or null. */
export async function findRelation(client: PoolClient, schema: string, name: string): Promise<Relation | null> {
  const { rows } = await client.query(RELATION_QUERY, [schema, name]);
  const row = rows[0];
  if (!row) return null;
  return { schema, name, qualified: row.qualified, columns: columnMap(row.columns), primaryKey: row.primary_key };
}

const FUNCTION_QUERY = `
  select format('%I.%I', n.nspname, p.proname) as qualified,
         p.provolatile as volatility,
         p.proretset as returns_set,
         p.pronargs as input_count,
         p.pronargdefaults as default_count,
         p.provariadic <> 0 as variadic,
         coalesce(p.proargnames, '{}') as arg_names,
         coalesce(p.proargmodes::text[], '{}') as arg_modes,
         array(select ${TYPE_SQL}
                 from unnest(coalesce(p.proallargtypes, p.proargtypes::oid[])) with ordinality as u(type_oid, position)
                 join pg_catalog.pg_type t on t.oid = u.type_oid
                 join pg_catalog.pg_namespace tn on tn.oid = t.typnamespace
                order by u.position) as arg_types,
         (select ${TYPE_SQL} from pg_catalog.pg_type t join pg_catalog.pg_namespace tn on tn.oid = t.typnamespace
           where t.oid = p.prorettype) as return_type,
         (select t.typtype from pg_catalog.pg_type t where t.oid = p.prorettype) as return_typtype,
         coalesce((select json_agg(json_build_object('name', a.attname, 'type', ${TYPE_SQL}) order by a.attnum)
                     from pg_catalog.pg_type rt
                     join pg_catalog.pg_attribute a on a.attrelid = rt.typrelid
                     join pg_catalog.pg_type t on t.oid = a.atttypid
                     join pg_catalog.pg_namespace tn on tn.oid = t.typnamespace
                    where rt.oid = p.prorettype and rt.typrelid <> 0 and a.attnum > 0 and not a.attisdropped), '[]') as return_columns
    from pg_catalog.pg_proc p
    join pg_catalog.pg_namespace n on n.oid = p.pronamespace
   where n.nspname = $1 and p.proname = $2 and p.prokind = 'f'`;

const VOLATILITY = { i: "immutable", s: "stable", v: "volatile" } as const;

/** Every overload of a function of the schema (none when there is no such function). */
export async function findFunctions(client: PoolClient, schema: string, name: string): Promise<DatabaseFunction[]> {
  const { rows } = await client.query(FUNCTION_QUERY, [schema, name]);
  return rows.map((row) => describeFunction(schema, name, row));
}

interface FunctionRow {
  qualified: string;
  volatility: keyof typeof VOLATILITY;
  returns_set: boolean;
  input_count: number;
  default_count: number;
  variadic: boolean;
  arg_names: string[];
  arg_modes: string[];
  arg_types: string[];
  return_type: string;
  return_typtype: string;
  return_columns: ColumnRow[];
}

function describeFunction(schema: string, name: string, row: FunctionRow): DatabaseFunction {
  // Without modes every argument is an input; otherwise i, b (inout) and v
  // (variadic) are inputs and o, b and t (returns table) are outputs.
  const modes = row.arg_modes.length > 0 ? row.arg_modes : row.arg_types.map(() => "i");
  const inputs: FunctionArgument[] = [];
  const outputs: ColumnRow[] = [];
  modes.forEach((mode, index) => {
    const argument = { name: row.arg_names[index] ?? "", type: row.arg_types[index]! };
    if (mode === "i" || mode === "b" || mode === "v") inputs.push({ ...argument, hasDefault: false, variadic: mode === "v" });
    if (mode === "o" || mode === "b" || mode === "t") outputs.push(argument);
  });
  // Defaults belong to the last inputs.
  inputs.forEach((input, index) => (input.hasDefault = index >= inputs.length - row.default_count));

  let returns: ReturnShape;
  if (row.return_type === "pg_catalog.void") returns = { kind: "void" };
  else if (outputs.length > 0 && row.return_type === "pg_catalog.record") returns = { kind: "composite", columns: columnMap(outputs) };
  else if (row.return_typtype === "c") returns = { kind: "composite", columns: columnMap(row.return_columns) };
  else returns = { kind: "scalar", type: row.return_type };

  return {
    schema,
    name,
    qualified: row.qualified,
    volatility: VOLATILITY[row.volatility],
    returnsSet: row.returns_set,
    arguments: inputs,
    returns,
  };
}

/** The SQL name of a type named in a request (`select=amount::text`), or null if there is none. */
export async function resolveTypeName(client: PoolClient, name: string): Promise<string | null> {
  const { rows } = await client.query(
    `select ${TYPE_SQL} as type from pg_catalog.pg_type t join pg_catalog.pg_namespace tn on tn.oid = t.typnamespace
      where t.oid = pg_catalog.to_regtype($1)`,
    [name],
  );
  return rows[0]?.type ?? null;
}
