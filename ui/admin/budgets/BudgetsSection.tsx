// A4 "Token Limits & Budgets": daily token limits, the monthly budget and usage.

export function BudgetsSection() {
  return (
    <section class="admin-section" data-admin-section="A4" aria-labelledby="admin-a4-title">
      <h2 id="admin-a4-title">Token Limits &amp; Budgets</h2>
      <p>Daily token limits, the company monthly budget and where the tokens go.</p>
    </section>
  );
}
